#include "common/serviceAddresses.h"

#include <utility>

namespace kelvo {

namespace {

ServiceAddresses productionAddresses() {
  ServiceAddresses table;
  table.astapD05Archive =
      "https://sourceforge.net/projects/astap-program/files/star_databases/d05_star_database.zip/download";
  table.gaiaTap = {"https://gea.esac.esa.int/tap-server/tap/sync", "https://gaia.aip.de/tap/sync"};
  table.simbadTap = {"https://simbad.cds.unistra.fr/simbad/sim-tap/sync",
                     "https://simbad.harvard.edu/simbad/sim-tap/sync"};
  return table;
}

ServiceAddresses& currentAddresses() {
  static ServiceAddresses table = productionAddresses();
  return table;
}

}  // namespace

const ServiceAddresses& serviceAddresses() { return currentAddresses(); }

ServiceAddresses replaceServiceAddresses(ServiceAddresses table) {
  return std::exchange(currentAddresses(), std::move(table));
}

}  // namespace kelvo
