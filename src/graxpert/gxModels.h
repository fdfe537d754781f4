#pragma once
// The four GraXpert models: their labels, where each is installed under the
// application data folder and how an installed copy is recognised. The download
// address, digest and size of each come from the service address table. Any thread.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/installedState.h"
#include "common/resultVersion.h"

namespace kelvo {

// Also the row of the model table.
enum class gxModelId : int { background = 0, denoise = 1, deconvolutionObject = 2, deconvolutionStars = 3 };

struct gxModelDesc {
  std::string label;    // "background", "denoise", ...
  std::string folder;   // install folder under "graxpert"
  std::string version;  // install subfolder under the folder
  std::string url;
  std::string sha256;   // 64 lower-case hexadecimal digits
  uint64_t size = 0;    // bytes
};

int gxModelCount();
gxModelId gxModelAt(int index);
gxModelDesc gxModelDescOf(gxModelId id);

// The version of the results a node makes with the model, kept in its cache record.
ResultVersion gxResultVersion(gxModelId id);

// appDataDir() / "graxpert" / folder / version / "model.onnx"; empty when there is
// no application data folder.
std::filesystem::path gxModelPath(gxModelId id);
// Whether the table gives the model's size and digest. Without them the model cannot
// be downloaded and checked, only placed at its path by hand.
bool gxModelChecked(gxModelId id);
// A regular file at the model's path: of exactly the expected size when the table
// gives one, else any non-empty file (loading it checks it is a model). The digest is
// the installer's business. What an install of the model killed or cut short left in
// its folder is removed first.
bool gxModelPresent(gxModelId id);
// While a model that can only be placed by hand (gxModelChecked false) is missing:
// that the GraXpert nodes need all four models, the folder of each under the
// application data folder (a line each), and which are still missing. Empty
// otherwise. Reads the folders.
std::string gxPlaceByHandHint();
// gxModelPresent as last read: read again when the installer stores the model and
// when an install ends, so views may ask on every frame.
InstalledState& gxModelPresence(gxModelId id);

}  // namespace kelvo
