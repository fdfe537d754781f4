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
  // Not yet checked against the servers: the model addresses, digests and sizes, and
  // the StarNet feed's address, schema and platform key. A wrong value ends an install
  // with its size, digest or feed mismatch text.
  const std::string models = "https://cloud.graxpert.com/ai-models/";
  table.graxpertModels = {{
      {models + "bge-ai-models/1.0.1/model.onnx", std::string(64, '0'), 0},
      {models + "denoise-ai-models/3.0.2/model.onnx", std::string(64, '0'), 0},
      {models + "deconvolution-object-ai-models/1.0.1/model.onnx", std::string(64, '0'), 0},
      {models + "deconvolution-stars-ai-models/1.0.0/model.onnx", std::string(64, '0'), 0},
  }};
  table.starnetFeed = "https://www.starnetastro.com/latest.json";
  table.starnetFeedSchema = "starnet-latest-v1";
  table.starnetPlatform = "linux-x86_64";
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
