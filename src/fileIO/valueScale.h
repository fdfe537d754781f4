#pragma once
// The value scale of a frame: 0-1, which every unscaled sample of 8 or 16 bits is
// brought to (a 16-bit camera's 0-65535 over 65535), or camera units, which 32-bit
// integer and float samples keep as they come (FITS BITPIX 32 and -32, float TIFF).
// Frames of one camera saved in both kinds differ by that factor: stacked together, or
// calibrated with darks of the other kind, they give a corrupted image.
//
// Told once, where a frame is read. Integer samples declare it: 8- and 16-bit ones are
// 0-1, unscaled 32-bit integers are counts. Values kept as they are stored (floats,
// scaled integers) are told by what cannot hide the unit, the bright end of the frame's
// structure: eroded by the minimum over each pixel and its four neighbours, hot pixels
// and dead columns vanish while stars keep a third of their peak or more, and a flat
// plateau (a region filled with one value) counts for nothing. An eroded value beyond
// UnitRange::kHighest is camera units; so are values that are all whole numbers
// reaching 2 (counts of a faint 8-bit frame); structure well above the noise that
// stays below it is 0-1. A frame without structure (a dark, a bias) has only its
// largest value to go by: weak evidence, which the frames of its sequence settle
// together (judgeScales). No shared state; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "analyzers/unitRange.h"

namespace kelvo {

struct FitsInfo;
struct FrameFile;

// What a frame's scale was told by, weakest first.
enum class ScaleGround : int32_t {
  Absent = 0,     // no finite value
  Bound = 1,      // only the largest value of a frame without structure: weak
  Structure = 2,  // the bright end of structure wider than two pixels: decisive
  Counts = 3,     // stored values that are whole numbers beyond 1: decisive
  Declared = 4,   // the file's sample type: decisive
};

struct ScaleEvidence {
  ValueScale scale = ValueScale::Unknown;
  ScaleGround ground = ScaleGround::Absent;
  float peak = 0;  // the largest finite value read (all are read for Bound evidence); 0 when declared

  bool decisive() const { return ground >= ScaleGround::Structure; }
};

// Integer samples of 8 or 16 bits, which load in 0-1.
inline constexpr ScaleEvidence kDeclaredUnit{ValueScale::Unit, ScaleGround::Declared, 0};

// Where the planes of a 3-plane FITS image lie: one after the other as the file holds
// them, or staged with their rows interleaved (row r of red, green and blue, then r + 1).
enum class FitsPlanes : int32_t { Planar = 0, Interleaved = 1 };

// `data`: the info's dataBytes of big-endian samples, in rows of `width` samples.
ScaleEvidence fitsScaleEvidence(const FitsInfo& info, const uint8_t* data, FitsPlanes planes);
// A decoded record, before its samples or pixels are handed on.
ScaleEvidence frameScaleEvidence(const FrameFile& file);
// One plane of `width` x `height` floats, value (x, y) at values[y * rowStride + x * step].
ScaleEvidence planeScaleEvidence(const float* values, int width, int height, uint64_t step, uint64_t rowStride);

// The scale each frame of one sequence takes, from their evidence in order. Decisive
// evidence keeps its own. A frame with only its largest value to go by takes the scale
// most frames of stored values with structure show (0-1 on a tie); in a sequence
// without any, the largest value of all such frames decides for each of them. Frames
// without evidence stay Unknown.
std::vector<ValueScale> judgeScales(const std::vector<ScaleEvidence>& frames);

// "values in 0-1", "values in camera units", "values of no scale".
std::string valueScaleText(ValueScale scale);
// "declared", "counts", "structure", "bound", "absent".
std::string scaleGroundText(ScaleGround ground);

}  // namespace kelvo
