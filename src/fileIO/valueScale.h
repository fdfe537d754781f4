#pragma once
// The value scale of a frame: 0-1, which every unscaled sample of 8 or 16 bits is
// brought to (a 16-bit camera's 0-65535 over 65535), or camera units, which 32-bit
// integer and float samples keep as they come (FITS BITPIX 32 and -32, float TIFF).
// Frames of one camera saved in both kinds differ by that factor: stacked together, or
// calibrated with darks of the other kind, they give a corrupted image.
//
// Told once, where a frame is read. Integer samples declare it: 8- and 16-bit ones are
// 0-1, unscaled 32-bit integers are counts. Values kept as they are stored (floats,
// scaled integers) are told by what no content can move across the scales, read from
// rows spread over the frame: whole numbers reaching 2 are counts; multiples of
// 1/65535 within 0-1 are integers brought into 0-1; a body of values beyond the unit
// bounds is camera units; and the frame's noise in its own numbers, which a 0-1 frame
// keeps under about 0.05 and a camera's frames, however deep or background-subtracted,
// above about 0.05 units: far from that boundary it decides (noise that keeps every
// value within 0-1 tells no camera units). Only a frame near it
// goes by the bright end of its structure (the largest value surviving an erosion by
// the minimum over each pixel and its four neighbours: beyond UnitRange::kHighest is
// camera units, structure well above the noise below it is 0-1), which vignetting
// behind a flat, an HDR core or dead flat pixels push past 2 in real 0-1 frames, and
// failing that its largest value. The frames of a sequence are judged together
// (judgeScales): a night of one storage shares one scale. No shared state; any thread.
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
  Structure = 2,  // the bright end of structure wider than two pixels: the frame's own
                  // word where nothing else tells, weighed against its night's
  Noise = 3,      // the noise, far from where the scales meet
  Level = 4,      // the body of the values beyond the unit bounds
  Grid = 5,       // every value a multiple of 1/65535 within 0-1
  Counts = 6,     // whole numbers beyond 1
  Declared = 7,   // the file's sample type
};

// What stored values were kept as: frames of one storage may be one night.
enum class ValueStorage : int32_t {
  Declared = 0,      // integer samples that declare their scale; not judged
  FitsFloat = 1,     // FITS BITPIX -32
  FitsScaled8 = 2,   // FITS integers with their own BSCALE or BZERO
  FitsScaled16 = 3,
  FitsScaled32 = 4,
  Decoded = 5,       // float samples or pixels of another format (float TIFF)
};

struct ScaleEvidence {
  ValueScale scale = ValueScale::Unknown;
  ScaleGround ground = ScaleGround::Absent;
  float peak = 0;   // the largest finite value, when the bright end was read; else 0
  float level = 0;  // the median of the values read
  float noise = 0;  // the pixel-to-pixel noise of the values read; 0 when none shows
  ValueStorage storage = ValueStorage::Declared;
  bool withinUnit = false;  // every value read lies within 0-1

  // Enough to lock a sequence's scale on.
  bool decisive() const { return ground >= ScaleGround::Structure; }
  // Told by the frame's own numbers, which nothing it shows can move across the scales.
  bool certain() const { return ground >= ScaleGround::Noise; }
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

// Each frame's evidence as judged with the other frames of its sequence (frames in
// order). Frames of one storage whose noise lies within a night's range of each other
// are one night and take one scale: the one their counts or grid show, their median
// level beyond the unit bounds, their median noise, or, where that lies near the
// boundary, what most of them show alone; frames whose noise differs by a scale's
// factor (255, 65535) are other nights. Declared evidence keeps its own. A frame with
// only its largest value to go by takes the scale most frames of stored values show
// (0-1 on a tie); in a sequence without any, the largest value of all such frames
// decides. Frames without evidence stay Unknown.
std::vector<ScaleEvidence> judgeScales(const std::vector<ScaleEvidence>& frames);

// "values in 0-1", "values in camera units", "values of no scale".
std::string valueScaleText(ValueScale scale);
// "declared", "counts", "grid", "level", "noise", "structure", "bound", "absent".
std::string scaleGroundText(ScaleGround ground);

}  // namespace kelvo
