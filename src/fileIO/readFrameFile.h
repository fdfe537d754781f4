#pragma once
// Reading any supported frame file on the host, with the reader chosen by the
// file's extension, and telling whether a file holds display-encoded values.
// No shared state; runs on the caller's thread.
#include <atomic>
#include <string>

#include "fileIO/frameFile.h"
#include "fileIO/valueScale.h"

namespace kelvo {

// Dispatches on the lower-cased extension: FITS, PNG, JPEG, TIFF, SER (frame 0) or
// one of the camera RAW extensions. The reader's failures pass through; any other
// extension throws error_t "unsupported extension '%s'". `cancel` (may be null) ends
// the wait for the RAW decoder (readRaw).
void readFrameFile(const std::string& path, FrameFile& file, const std::atomic<bool>* cancel = nullptr);

// The size, color planes (colorPlanes) and the evidence of the value scale of the frame
// readFrameFile would give: from the header of a FITS file (and its samples when they
// do not declare their scale) and the opening of a camera RAW file (always a mosaic in
// 0-1), else by reading it. The readers' failures pass through; `cancel` as for
// readFrameFile.
void readFrameShape(const std::string& path, int& width, int& height, int& planes, ScaleEvidence& evidence,
                    const std::atomic<bool>* cancel = nullptr);

// Whether the file loads as a frame now: a FITS or SER file's header and all the data
// it declares are there (openFits, SerFile), any other file reads whole (readFrameFile).
// A file cut short or emptied by a copy under way does not. `cancel` as for
// readFrameFile; a load it cut short counts as none. Never throws.
bool frameFileLoads(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// Whether frameFileLoads reads the file whole: any file but a FITS or SER file, whose
// header and size tell. A camera RAW file is read by its decoder.
bool frameFileLoadReadsWhole(const std::string& path);

// True for camera RAW files and SER videos, whose frames are 8- to 16-bit integers
// brought into 0-1: their values need not be judged.
bool frameFileDeclaresUnit(const std::string& path);

// True for .png, .jpg and .jpeg, and for a TIFF whose samples tiffFileIsEncoded
// says are display-encoded; only a TIFF is opened.
bool frameFileIsEncoded(const std::string& path);

}  // namespace kelvo
