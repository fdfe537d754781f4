#pragma once
// The staging read of a FITS file's pixel data: the bytes go from the file straight
// into GPU-visible staging memory, in the layout the "fitsDecode" pass reads
// (copyFitsData's: three planes interleaved row by row). Reading instead of copying
// out of the mapping keeps the mapping's pages out of the process (a 24-megapixel
// 16-bit frame is 48 MB of them) and spares a fault per page.
#include <string>

namespace kelvo {

struct FitsMappedFile;

// Throws error_t "failed to open '%s'" or "failed to read '%s'" (path), the latter when
// the file now holds fewer bytes than its header promised.
void stageFitsData(const FitsMappedFile& fits, const std::string& path, void* staging);

}  // namespace kelvo
