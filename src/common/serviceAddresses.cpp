/*
 * Keeps one process-wide address table, built from the production values on its first use.
 * serviceAddresses hands it out read-only, and detail::mutableServiceAddresses hands out the same
 * table for replacing.
 */
#include "common/serviceAddresses.h"

namespace kelvo {
namespace {

ServiceAddresses productionAddresses() {
  ServiceAddresses addresses;
  addresses.astapD05Archive =
      "https://sourceforge.net/projects/astap-program/files/star_databases/d05_star_database.zip/download";
  return addresses;
}

}  // namespace

namespace detail {
ServiceAddresses& mutableServiceAddresses() {
  static ServiceAddresses addresses = productionAddresses();
  return addresses;
}
}  // namespace detail

const ServiceAddresses& serviceAddresses() { return detail::mutableServiceAddresses(); }

}  // namespace kelvo
