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
// rows spread over the frame, and certain only where nothing in the frame leaves the
// other scale open: whole numbers reaching 2 are counts; multiples of 1/65535 within
// 0-1 are integers brought into 0-1; a body of values beyond the unit bounds is camera
// units, and so are stars no 0-1 frame holds (eroded beyond 1000); noise of at least
// 0.07 with values beyond 0-1 is a camera's (a 0-1 frame keeps under about 0.05);
// noise of at most 0.01 is a 0-1 frame's where stars stand out of it, or where every
// value lies within 0-1 with at most 0.001 of noise, which no camera's frame keeps.
// Elsewhere (noise between, or as quiet as a camera's deep master without stars) the
// bright end of the frame's structure tells (the largest value surviving an erosion
// by the minimum over each pixel and its four neighbours: beyond UnitRange::kHighest
// is camera units, structure well above the noise below it is 0-1), which vignetting
// behind a flat, an HDR core or dead flat pixels push past 2 in real 0-1 frames, and
// failing that its largest value: both uncertain, settled by the frames of a sequence
// together (judgeScales) and, for darks, by the lights they are applied to. No shared
// state; any thread.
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
                  // word where nothing else tells, weighed against its sequence's
  Noise = 3,      // the noise, far from where the scales meet and where nothing in the
                  // frame leaves the other scale open
  Stars = 4,      // stars brighter than any 0-1 frame holds
  Level = 5,      // the body of the values beyond the unit bounds
  Grid = 6,       // every value a multiple of 1/65535 within 0-1
  Counts = 7,     // whole numbers beyond 1
  Declared = 8,   // the file's sample type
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
  float peak = 0;   // the largest finite value when the bright end was read (the largest
                    // read once structure decided); else 0
  float level = 0;  // the median of the values read
  float noise = 0;  // the pixel-to-pixel noise of the values read; 0 when none shows
  ValueStorage storage = ValueStorage::Declared;
  // How far the value a thousandth of the values read lie above stands above the
  // level, where that stands well above the noise (stars' light); else 0. Frames of
  // one field keep it within a night's exposures of each other, frames of two scales
  // some 65535 times apart.
  float structure = 0;

  // Enough to lock a sequence's scale on.
  bool decisive() const { return ground >= ScaleGround::Structure; }
  // Told by the frame's own numbers, which nothing it shows can move across the scales:
  // final, in a sequence and beside lights.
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
// order); only the scale changes. A certain verdict stands, and so does declared
// evidence. An uncertain frame takes the scale of the certain frames of its storage
// (of any stored values where its own storage has none) that it resembles: its noise,
// sky level and stars compared all at once, which lie some 65535 times apart between
// the scales and at most a few hundred times over a night's exposures; with frames of
// one scale only, it takes theirs unless it lies more than half that factor from them
// towards the other. Without certain frames the uncertain ones are one group, of the
// scale most of those with structure show (0-1 on a tie), else of their largest
// value. A frame that shares no measure with the frames it is compared with keeps the
// scale its structure shows, or else takes the scale most certain frames have.
// Frames without evidence stay Unknown.
std::vector<ScaleEvidence> judgeScales(const std::vector<ScaleEvidence>& frames);

// "values in 0-1", "values in camera units", "values of no scale".
std::string valueScaleText(ValueScale scale);
// "declared", "counts", "grid", "level", "stars", "noise", "structure", "bound", "absent".
std::string scaleGroundText(ScaleGround ground);

}  // namespace kelvo
