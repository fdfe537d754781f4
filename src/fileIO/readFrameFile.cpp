#include "fileIO/readFrameFile.h"

#include <filesystem>

#include "common/error.h"
#include "fileIO/fitsReader.h"
#include "fileIO/jpegFile.h"
#include "fileIO/pngFile.h"
#include "fileIO/rawFile.h"
#include "fileIO/serFile.h"
#include "fileIO/tiffFile.h"

namespace kelvo {
namespace {

std::string lowerExtension(const std::string& path) {
  return lowerAscii(std::filesystem::path(path).extension().string());
}

}  // namespace

void readFrameFile(const std::string& path, FrameFile& file) {
  const std::string extension = lowerExtension(path);
  if (extension == ".fit" || extension == ".fits" || extension == ".fts") {
    readFits(path, file);
  } else if (extension == ".png") {
    readPng(path, file);
  } else if (extension == ".jpg" || extension == ".jpeg") {
    readJpeg(path, file);
  } else if (extension == ".tif" || extension == ".tiff") {
    readTiff(path, file);
  } else if (extension == ".ser") {
    readSer(path, file);
  } else if (isFrameExtension(extension)) {
    readRaw(path, file);
  } else {
    throw error_t("unsupported extension '%s'", extension.c_str());
  }
}

bool frameFileIsEncoded(const std::string& path) {
  const std::string extension = lowerExtension(path);
  if (extension == ".png" || extension == ".jpg" || extension == ".jpeg") return true;
  if (extension == ".tif" || extension == ".tiff") return tiffFileIsEncoded(path);
  return false;
}

}  // namespace kelvo
