#pragma once
// The export formats and bit depths, and the rules that tie them together: which
// depths a format offers, which one it writes for a requested depth, its file
// extension. Pure functions over plain values; any thread.
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

enum class ExportFormat : int { png = 0, jpeg = 1, tiff = 2, fits = 3 };

// Bit depths in the order of their values; `Bitness` in the panel.
enum class Bitness : int { int8 = 0, int16 = 1, float32 = 2 };

// "PNG", "JPEG", "TIFF", "FITS", in the order of the format list.
const std::vector<std::string>& exportFormatLabels();

// The format of a list index; anything outside 1..3 is PNG.
ExportFormat exportFormatAt(int index);

// "png", "jpg", "tif" or "fits".
const char* exportExtension(ExportFormat format);

// The format a file name's extension names, in any case: png; jpg, jpeg; tif, tiff;
// fits, fit, fts. None for any other extension or none.
std::optional<ExportFormat> exportFormatOfPath(const std::string& path);

// The depths a format offers, in list order: PNG Int8, Int16; JPEG Int8; TIFF
// Int16, Float32; FITS Float32.
std::vector<Bitness> offeredBitness(ExportFormat format);
// Their labels ("Int8", "Int16", "Float32").
std::vector<std::string> offeredBitnessLabels(ExportFormat format);
const char* bitnessLabel(Bitness bitness);

// The depth a format writes for a requested one: PNG never Float32 (Int16), JPEG
// always Int8, TIFF never Int8 (Int16), FITS always Float32.
Bitness clampBitness(ExportFormat format, Bitness bitness);

// The list entry that shows a depth: PNG Int16 and TIFF Float32 are the second
// entry, everything else the first.
int bitnessIndex(ExportFormat format, Bitness bitness);

// The depth a list entry picks: PNG 0 Int8, 1 Int16; TIFF 0 Int16, 1 Float32; JPEG
// and FITS keep `current`.
Bitness bitnessAt(ExportFormat format, int index, Bitness current);

}  // namespace kelvo
