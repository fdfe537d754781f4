/*
 * Describes the four GraXpert models by joining a fixed table of labels, install folders and
 * versions with the rows of the service address table at the same index, which give the download
 * address, digest and size. Each model's path is built under the application data folder from its
 * folder and version. gxModelPresent sweeps install leftovers and then checks the file's size.
 * gxModelPresence keeps that answer per model. gxPlaceByHandHint lists every folder while a model
 * without size and digest is missing.
 */
#include "graxpert/gxModels.h"

#include <array>
#include <iterator>
#include <system_error>

#include "common/addonInstall.h"
#include "common/format.h"
#include "common/platform.h"
#include "common/serviceAddresses.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

struct ModelName {
  const char* label;
  const char* folder;
  const char* version;
  // Of the results a node makes with the model. Raise it with the model's version,
  // and for a change of the node's steps around the model (its statistics, tiles,
  // background map or pass) that changes what the same input and settings give.
  ResultVersion results;
};

// Rows are indexed by gxModelId, so they must stay in the same order as the enum and as
// serviceAddresses().graxpertModels.
constexpr std::array<ModelName, 4> kModels = {{
    {"background", "bge-ai-models", "1.0.1", {1, 1}},
    {"denoise", "denoise-ai-models", "3.0.2", {1, 1}},
    {"object deconvolution", "deconvolution-object-ai-models", "1.0.1", {1, 1}},
    {"stellar deconvolution", "deconvolution-stars-ai-models", "1.0.0", {1, 1}},
}};

}  // namespace

int gxModelCount() { return static_cast<int>(kModels.size()); }

gxModelId gxModelAt(int index) { return static_cast<gxModelId>(index); }

gxModelDesc gxModelDescOf(gxModelId id) {
  const auto row = static_cast<size_t>(id);
  const ModelName& name = kModels.at(row);
  const ServedFile& served = serviceAddresses().graxpertModels.at(row);
  return {name.label, name.folder, name.version, served.url, served.sha256, served.size};
}

ResultVersion gxResultVersion(gxModelId id) { return kModels.at(static_cast<size_t>(id)).results; }

// For example, denoise gives <data>/graxpert/denoise-ai-models/3.0.2/model.onnx, so a new version
// installs into a folder of its own beside the old one.
fs::path gxModelPath(gxModelId id) {
  const fs::path data = appDataDir();
  if (data.empty()) return {};
  const ModelName& name = kModels.at(static_cast<size_t>(id));
  return data / "graxpert" / name.folder / name.version / "model.onnx";
}

InstalledState& gxModelPresence(gxModelId id) {
  // Built on the first call, one per model in table order; the static_assert keeps their count
  // equal to the table's.
  static InstalledState states[] = {
      InstalledState([] { return gxModelPresent(gxModelId::background); }),
      InstalledState([] { return gxModelPresent(gxModelId::denoise); }),
      InstalledState([] { return gxModelPresent(gxModelId::deconvolutionObject); }),
      InstalledState([] { return gxModelPresent(gxModelId::deconvolutionStars); }),
  };
  static_assert(std::size(states) == kModels.size());
  return states[static_cast<size_t>(id)];
}

bool gxModelChecked(gxModelId id) {
  const gxModelDesc desc = gxModelDescOf(id);
  return desc.size > 0 && desc.sha256.size() == 64 && desc.sha256 != std::string(64, '0');
}

bool gxModelPresent(gxModelId id) {
  const fs::path path = gxModelPath(id);
  if (path.empty()) return false;
  // What an install of the model killed or cut short left beside it.
  removeInstallLeftovers(path.parent_path());
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return false;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return false;
  // With a size in the table only that exact size counts; a model placed by hand passes with any
  // non-empty file.
  return gxModelChecked(id) ? size == gxModelDescOf(id).size : size > 0;
}

std::string gxPlaceByHandHint() {
  const fs::path data = appDataDir();
  std::string folders;
  std::string missing;
  bool byHand = false;
  for (int i = 0; i < gxModelCount(); ++i) {
    const gxModelId id = gxModelAt(i);
    const ModelName& name = kModels.at(static_cast<size_t>(i));
    folders += format_string("\n%s/%s (%s)", name.folder, name.version, name.label);
    // Every model adds its folder line, but the hint is returned only when some missing model has
    // no size and digest.
    if (gxModelPresent(id)) continue;
    missing += format_string("%s%s", missing.empty() ? "" : ", ", name.label);
    byHand = byHand || !gxModelChecked(id);
  }
  if (!byHand || data.empty()) return {};
  return format_string("The GraXpert nodes need all four models, each as model.onnx in its folder under %s:%s\n"
                       "Missing: %s.",
                       (data / "graxpert").c_str(), folders.c_str(), missing.c_str());
}

}  // namespace kelvo
