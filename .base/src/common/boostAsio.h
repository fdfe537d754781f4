#pragma once
// The one way into Boost.Asio and Beast. Boost 1.74 uses std::exchange without
// including <utility>, which GCC 12 in C++20 mode does not pull in on its own.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
