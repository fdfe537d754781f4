#include "gpuFrame.h"

#include "fileIO/fitsReader.h"

namespace kelvo::probe {

GpuFrame::GpuFrame(const std::string& path) {
  context.initHeadless();
  readFits(path, file);
  // The reader reversed the file's bottom-up rows; a mosaic's phase row follows
  // them when the height is even.
  if (file.cfa && file.bottomUp && file.height % 2 == 0) file.phaseY ^= 1;
  image = std::make_unique<Image>(context, file.width, file.height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(file.pixels.data());
}

}  // namespace kelvo::probe
