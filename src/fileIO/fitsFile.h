#pragma once
// FITS headers: openFits maps a file, parses and validates the header of its image
// and describes where and how its pixel data lie. The image is the primary one, or,
// when the primary header has no data (NAXIS = 0), the first IMAGE extension, read
// with the primary's descriptive cards. Only two-dimensional images and three-plane
// color cubes are accepted. A header is refused at its first card that is not
// printable ASCII and after 10,000 blocks without END.
// No shared state; any thread on its own mapping.
#include <cstdint>
#include <string>

#include "fileIO/fitsAstrometry.h"
#include "common/ifile.h"
#include "gpu/fitsDecode.h"

namespace kelvo {

// What a file's values are, as its header declares them.
enum class FitsValues : int32_t {
  Unit,    // unscaled 8- or 16-bit integers (BSCALE 1; BZERO 0, or the signed-byte -128 or
           // unsigned 32768 convention): brought to 0-1
  Camera,  // unscaled or unsigned 32-bit integers (BSCALE 1, BZERO 0 or 2147483648): counts
  Stored,  // float, or integers with any other BSCALE or BZERO: the physical values
           // raw x BSCALE + BZERO, whose scale only the data can tell
};

struct FitsInfo {
  int32_t bitpix = 0;
  int32_t width = 0;   // NAXIS1
  int32_t height = 0;  // NAXIS2
  int32_t channels = 1;  // 1, or 3 for a cube with NAXIS3 = 3
  int32_t bytesPerSample = 0;
  double bscale = 1.0;
  double bzero = 0.0;
  bool isWide = false;      // BITPIX 32 or -32
  int32_t bits = 16;        // 8, 16, or 32 for every other BITPIX
  bool unsigned16 = false;  // BITPIX 16 with BZERO exactly 32768 and BSCALE exactly 1
  FitsValues values = FitsValues::Unit;
  bool cfa = false;         // one Bayer mosaic (8- or 16-bit, single plane)
  int32_t phaseX = 0, phaseY = 0;  // the phase from the first stored row on
  bool bottomUp = true;     // the bottom row is stored first (all but ROWORDER 'TOP-DOWN')
  std::string pattern;      // Bayer pattern name when cfa
  uint64_t dataOffset = 0;  // end of the header block holding END
  uint64_t dataBytes = 0;   // width x height x channels x bytesPerSample
  FrameAstrometry astrometry;  // WCS in the file's bottom-up pixel convention
};

// A mapped FITS file and its description. Move-only; destroying it unmaps the file.
struct FitsMappedFile {
  IFile file;
  FitsInfo info;

  // The dataBytes bytes of big-endian samples.
  const uint8_t* pixelData() const { return file.data() + info.dataOffset; }
};

// "0-1", "camera units" or "stored".
const char* fitsValuesName(FitsValues values);

// What the GPU decode needs of the description.
FitsSampleLayout fitsSampleLayout(const FitsInfo& info);

// Throws error_t on every refusal: "invalid FITS header in '%s'",
// "unsupported FITS NAXIS=%d", "invalid FITS size", "unsupported FITS NAXIS3=%d",
// "unsupported FITS BITPIX=%d", "FITS BITPIX=-64 is not supported on GPU path",
// "FITS data is truncated in '%s'", "unsupported FITS extension '%s' in '%s'" (an
// empty primary followed by no image extension); the mapping's own failures come
// from IFile.
FitsMappedFile openFits(const std::string& path);

// The cards of one header in memory: every card but END into keywords (a repeated
// keyword keeps its last value). Returns the data offset, the end of the block
// holding END. Throws "invalid FITS header in '%s'" (path) when END is missing,
// a card is not printable ASCII or the header passes the block limit.
uint64_t parseFitsCards(const uint8_t* data, uint64_t size, const std::string& path,
                        FitsKeywords& keywords);

// The header parse behind openFits, on bytes in memory; path only names the
// source in messages. Fills keywords with the image's header (for an image in an
// extension, merged over the primary's descriptive cards).
FitsInfo parseFitsHeader(const uint8_t* data, uint64_t size, const std::string& path,
                         FitsKeywords& keywords);

}  // namespace kelvo
