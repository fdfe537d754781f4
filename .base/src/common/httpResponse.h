#pragma once
// What a complete HTTP response tells a request: the result to hand back, or the
// address of a redirect to follow. Apart from the network so that any bytes a server
// sends can be checked against it. A plain function; any thread.
#include <cstdint>
#include <string>

#include "common/boostAsio.h"
#include "common/httpClient.h"
#include "common/url.h"

namespace kelvo {

struct ResponseOutcome {
  HttpResponse result;  // the request's end when next is empty
  std::string next;     // the https:// address a redirect leads to, checked by parseHttpsUrl
};

// A status other than 301, 302, 303, 307 or 308 ends the request with the body (ok
// for 200-299, else error "HTTP <status>"). A redirect leads on unless it has no
// Location ("redirect response has no Location"), maxRedirects are used up ("HTTP
// redirect limit exceeded"), it leads to http:// ("redirect to non-HTTPS URL
// rejected") or to an address parseHttpsUrl refuses (its reason); each of those ends
// the request with the redirect's status. The body is moved out of the response.
ResponseOutcome readResponse(boost::beast::http::response<boost::beast::http::string_body>& response,
                             const ParsedUrl& current, uint64_t redirects, uint64_t maxRedirects);

}  // namespace kelvo
