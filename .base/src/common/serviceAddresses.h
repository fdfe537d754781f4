#pragma once
// The production addresses the program reaches, in one table that tests replace with
// loopback servers. Read on any thread; replaced only while nothing reads it (tests).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

// A file served for download: where, its SHA-256 (lower-case hexadecimal) and its size.
struct ServedFile {
  std::string url;
  std::string sha256;
  uint64_t size = 0;
};

// One table of the production addresses the program reaches; tests override it.
struct ServiceAddresses {
  std::string astapD05Archive;             // ASTAP D05 star database archive
  std::vector<std::string> gaiaTap;        // Gaia DR3 TAP sync endpoints, in order of preference
  std::vector<std::string> simbadTap;      // SIMBAD TAP sync endpoints, in order of preference
  std::array<ServedFile, 4> graxpertModels;  // the GraXpert models, in model-table order
  std::string starnetFeed;                 // StarNet's version feed (JSON)
  std::string starnetFeedSchema;           // the feed's "schema" value
  std::string starnetPlatform;             // the feed's entry for this platform
};
const ServiceAddresses& serviceAddresses();   // current table (production unless overridden)

// Makes table the current one and returns the previous; for ScopedServiceAddresses.
ServiceAddresses replaceServiceAddresses(ServiceAddresses table);

}  // namespace kelvo
