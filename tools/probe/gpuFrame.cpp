#include "gpuFrame.h"

#include "fileIO/fitsReader.h"

namespace kelvo::probe {

GpuFrame loadGpuFrame(GpuContext& context, const std::string& path) {
  GpuFrame frame;
  readFits(path, frame.file);
  // The reader reversed the file's bottom-up rows; a mosaic's phase row follows
  // them when the height is even.
  if (frame.file.cfa && frame.file.bottomUp && frame.file.height % 2 == 0) frame.file.phaseY ^= 1;
  frame.image = std::make_unique<Image>(context, frame.file.width, frame.file.height, VK_FORMAT_R32G32B32A32_SFLOAT);
  frame.image->upload(frame.file.pixels.data());
  return frame;
}

}  // namespace kelvo::probe
