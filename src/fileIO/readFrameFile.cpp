/*
 * Picks a reader by path. FITS is detected through isFitsPath; PNG, JPEG, TIFF and SER by
 * extension; any other frame extension is read as camera RAW. readFrameShape and frameFileLoads
 * use cheaper routes where they can (the FITS header, the RAW decoder's size mode, the SER header)
 * and otherwise read the whole file. Every entry point refuses special files before opening them.
 */
#include "fileIO/readFrameFile.h"

#include <exception>
#include <filesystem>

#include "common/error.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "fileIO/jpegFile.h"
#include "fileIO/pngFile.h"
#include "fileIO/rawFile.h"
#include "fileIO/serFile.h"
#include "fileIO/tiffFile.h"

namespace kelvo {
namespace {

// Opening a named pipe or a device would block or never end.
bool isSpecialFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing path or a status error is not special, so the chosen reader reports that failure
  // itself. Only an existing non-regular file, such as a folder, pipe or device, is refused here.
  return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

}  // namespace

void readFrameFile(const std::string& path, FrameFile& file, const std::atomic<bool>* cancel) {
  if (isSpecialFile(path)) throw error_t("failed to read file '%s'", path.c_str());
  const std::string extension = lowerExtension(path);
  if (isFitsPath(path)) {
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
    readRaw(path, file, cancel);
  } else {
    throw error_t("unsupported extension '%s'", extension.c_str());
  }
}

void readFrameShape(const std::string& path, int& width, int& height, int& planes, ScaleEvidence& evidence,
                    const std::atomic<bool>* cancel) {
  if (isSpecialFile(path)) throw error_t("failed to read file '%s'", path.c_str());
  const std::string extension = lowerExtension(path);
  if (isFitsPath(path)) {
    const FitsMappedFile fits = openFits(path);
    width = fits.info.width;
    height = fits.info.height;
    planes = colorPlanes(fits.info.channels, fits.info.cfa);
    // Size, planes and scale evidence come from the mapped header and pixel data, without building
    // a frame.
    evidence = fitsScaleEvidence(fits.info, fits.pixelData(), FitsPlanes::Planar);
    return;
  }
  const bool declared = frameFileDeclaresUnit(path);
  // SER also declares its unit but is not read through the RAW size mode. RAW is always a
  // one-channel mosaic, hence colorPlanes(1, true).
  if (declared && extension != ".ser") {
    readRawSize(path, width, height, cancel);
    planes = colorPlanes(1, true);
    evidence = kDeclaredUnit;
    return;
  }
  FrameFile file;
  readFrameFile(path, file, cancel);
  width = file.width;
  height = file.height;
  planes = colorPlanes(file.channels, file.cfa);
  // A SER file read whole here still takes kDeclaredUnit instead of judging its samples.
  evidence = declared ? kDeclaredUnit : frameScaleEvidence(file);
}

bool frameFileLoads(const std::string& path, const std::atomic<bool>* cancel) {
  try {
    if (isSpecialFile(path)) return false;
    if (isFitsPath(path)) {
      // Opening alone checks the header and that the declared data is present; the result is
      // discarded.
      openFits(path);
    } else if (lowerExtension(path) == ".ser") {
      // Constructing the SerFile is the whole check; it is destroyed at once.
      const SerFile ser(path);
    } else {
      FrameFile file;
      readFrameFile(path, file, cancel);
      // A reader that returns without throwing but gives an empty size still counts as not
      // loadable.
      if (file.width <= 0 || file.height <= 0) return false;
    }
    return true;
  } catch (const std::exception&) {
    // Every failure, cancellation included, becomes false.
    return false;
  }
}

bool frameFileLoadReadsWhole(const std::string& path) { return !isFitsPath(path) && lowerExtension(path) != ".ser"; }

bool frameFileDeclaresUnit(const std::string& path) {
  const std::string extension = lowerExtension(path);
  const bool other = isFitsPath(path) || extension == ".png" || extension == ".jpg" || extension == ".jpeg" ||
                     extension == ".tif" || extension == ".tiff";
  // Only extensions accepted by isFrameExtension that are not FITS, PNG, JPEG or TIFF count.
  return !other && isFrameExtension(extension);
}

bool frameFileIsEncoded(const std::string& path) {
  const std::string extension = lowerExtension(path);
  if (extension == ".png" || extension == ".jpg" || extension == ".jpeg") return true;
  // Only TIFF needs the file opened; the special-file test comes first, so a pipe or device is
  // never opened.
  if (extension == ".tif" || extension == ".tiff") return !isSpecialFile(path) && tiffFileIsEncoded(path);
  return false;
}

}  // namespace kelvo
