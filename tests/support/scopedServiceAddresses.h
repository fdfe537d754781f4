#pragma once
// Points the service address table at other addresses (a local test server) for the
// guard's life, then restores the table it found. Test thread only, while no install
// or query is running.
#include <utility>

#include "common/serviceAddresses.h"

namespace kelvo::test {

class ScopedServiceAddresses {
public:
  explicit ScopedServiceAddresses(ServiceAddresses addresses)
      : previous_(std::exchange(detail::mutableServiceAddresses(), std::move(addresses))) {}
  ~ScopedServiceAddresses() { detail::mutableServiceAddresses() = std::move(previous_); }
  ScopedServiceAddresses(const ScopedServiceAddresses&) = delete;
  ScopedServiceAddresses& operator=(const ScopedServiceAddresses&) = delete;

private:
  ServiceAddresses previous_;
};

}  // namespace kelvo::test
