#pragma once
// The addresses of the outside services the program reaches, in one table so that
// tests can point them at local servers. Read from any thread; only tests replace
// the table (tests/support/scopedServiceAddresses.h), while nothing else runs.
#include <string>
#include <vector>

namespace kelvo {

// One table of the production addresses the program reaches; tests override it.
struct ServiceAddresses {
  std::string astapD05Archive;             // ASTAP D05 star database archive
  std::vector<std::string> gaiaTap;        // Gaia DR3 TAP sync endpoints, in order of preference
  std::vector<std::string> simbadTap;      // SIMBAD TAP sync endpoints, in order of preference
};
const ServiceAddresses& serviceAddresses();   // current table (production unless overridden)

namespace detail {
// The table serviceAddresses() returns; tests swap it and put it back.
ServiceAddresses& mutableServiceAddresses();
}  // namespace detail

}  // namespace kelvo
