#pragma once
// Points the program's service addresses at a test's servers for the guard's life,
// then restores the previous table. Test thread only, while no request is starting.
#include <utility>

#include "common/serviceAddresses.h"

namespace kelvo::test {

class ScopedServiceAddresses {
public:
  explicit ScopedServiceAddresses(ServiceAddresses table) : previous_(replaceServiceAddresses(std::move(table))) {}
  ~ScopedServiceAddresses() { replaceServiceAddresses(std::move(previous_)); }
  ScopedServiceAddresses(const ScopedServiceAddresses&) = delete;
  ScopedServiceAddresses& operator=(const ScopedServiceAddresses&) = delete;

private:
  ServiceAddresses previous_;
};

}  // namespace kelvo::test
