/*
 * Implements the helpers that the image and sequence source nodes share: taking over the image a
 * frame reader loaded, building the frame a source publishes, and making the short texts a source
 * card shows. Each function works only on its arguments and keeps nothing between calls.
 */
#include "nodes/sources/sourceFrame.h"

#include <vulkan/vulkan.h>

#include <filesystem>

#include "common/error.h"
#include "common/format.h"
#include "fileIO/frameReader.h"
#include "fileIO/readFrameFile.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "ui/controls/label.h"
#include "ui/textLayout.h"
#include "ui/theme.h"

namespace kelvo {

ImageRef keepLoadedFrame(const std::string& name, FrameReader& reader, LoadedFrame& frame) {
  // The check comes before the move and the discard, so a frame without an image throws and leaves
  // the reader untouched.
  if (!frame.image) throw error_t("empty frame");
  // The reader's loader goes with discard, so nothing reuses its image: keep that one.
  ImageRef own = std::move(frame.image);
  reader.discard();
  own->setName(name);
  return own;
}

std::string frameSizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string exposureText(const FrameAstrometry& astrometry) {
  if (!astrometry.hasExposure) return {};
  return format_string(" \u00b7 %.0fs", astrometry.exposureSec);
}

Frame loadedFileFrame(uint64_t hash, const ImageRef& image, const std::string& path,
                      const FrameAstrometry& astrometry, ValueScale scale) {
  Frame frame;
  frame.hash = hash;
  frame.image = image;
  // The domain is chosen from the path alone: a file frameFileIsEncoded accepts is nonlinear, any
  // other is linear.
  frame.domain = frameFileIsEncoded(path) ? ImageDomain::nonlinear : ImageDomain::linear;
  frame.scale = scale;
  frame.astrometry = astrometry;
  frame.provenance = FrameProvenance::file;
  frame.name = std::filesystem::path(path).filename().string();
  return frame;
}

std::string shortFailure(const std::string& message) {
  size_t cut = message.find(" in '");
  // Example: "cannot open in '/a/b.fit'" becomes "cannot open". With neither marker found, cut
  // stays npos and substr returns the whole message.
  if (cut == std::string::npos) cut = message.find(" at '");
  return message.substr(0, cut);
}

ui::Label& addStatusLabel(ui::View& body) {
  ui::Label& label = body.add<ui::Label>();
  label.color = ui::kLabelText;
  // A failure names a file: its path gives way before the reason does.
  label.overflow = ui::Overflow::EllipsisPath;
  label.tooltipWhenCut = true;
  label.align = 1;
  return label;
}

}  // namespace kelvo
