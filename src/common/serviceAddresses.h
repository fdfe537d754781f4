#pragma once
// The production addresses the program reaches, in one table that tests replace with
// loopback servers. Read on any thread; replaced only while nothing reads it (tests).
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

// Makes table the current one and returns the previous; for ScopedServiceAddresses.
ServiceAddresses replaceServiceAddresses(ServiceAddresses table);

}  // namespace kelvo
