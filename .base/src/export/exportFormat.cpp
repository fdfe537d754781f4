/*
 * Converts between list positions, labels, file extensions and the ExportFormat and Bitness
 * values, and applies the depth rules for each format. offeredBitness, bitnessIndex and bitnessAt
 * use the same list order. For PNG and TIFF, a depth passed through clampBitness therefore maps to
 * a list index and back to itself.
 */
#include "export/exportFormat.h"

#include "fileIO/frameFile.h"

namespace kelvo {

const std::vector<std::string>& exportFormatLabels() {
  static const std::vector<std::string> labels = {"PNG", "JPEG", "TIFF", "FITS"};
  return labels;
}

ExportFormat exportFormatAt(int index) {
  // The cast works because the enum values equal the label positions. For example, 2 gives TIFF;
  // 0, -1 and 7 give PNG.
  return index >= 1 && index <= 3 ? ExportFormat(index) : ExportFormat::png;
}

const char* exportExtension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg:
      return "jpg";
    case ExportFormat::tiff:
      return "tif";
    case ExportFormat::fits:
      return "fits";
    case ExportFormat::png:
      break;
  }
  // Both PNG and any value outside the enum reach this line.
  return "png";
}

std::optional<ExportFormat> exportFormatOfPath(const std::string& path) {
  const std::string extension = lowerExtension(path);
  if (extension == ".png") return ExportFormat::png;
  if (extension == ".jpg" || extension == ".jpeg") return ExportFormat::jpeg;
  if (extension == ".tif" || extension == ".tiff") return ExportFormat::tiff;
  // Any FITS extension is handled by isFitsPath, which receives the whole path.
  if (isFitsPath(path)) return ExportFormat::fits;
  return std::nullopt;
}

std::vector<Bitness> offeredBitness(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg:
      return {Bitness::int8};
    case ExportFormat::tiff:
      return {Bitness::int16, Bitness::float32};
    case ExportFormat::fits:
      return {Bitness::float32};
    case ExportFormat::png:
      break;
  }
  return {Bitness::int8, Bitness::int16};
}

const char* bitnessLabel(Bitness bitness) {
  switch (bitness) {
    case Bitness::int16:
      return "Int16";
    case Bitness::float32:
      return "Float32";
    case Bitness::int8:
      break;
  }
  return "Int8";
}

std::vector<std::string> offeredBitnessLabels(ExportFormat format) {
  std::vector<std::string> labels;
  for (Bitness bitness : offeredBitness(format)) labels.push_back(bitnessLabel(bitness));
  return labels;
}

Bitness clampBitness(ExportFormat format, Bitness bitness) {
  switch (format) {
    case ExportFormat::png:
      // For example, PNG with Float32 becomes Int16, while Int8 and Int16 stay unchanged.
      return bitness == Bitness::float32 ? Bitness::int16 : bitness;
    case ExportFormat::jpeg:
      return Bitness::int8;
    case ExportFormat::tiff:
      return bitness == Bitness::int8 ? Bitness::int16 : bitness;
    case ExportFormat::fits:
      break;
  }
  // FITS and any value outside the enum reach this line.
  return Bitness::float32;
}

int bitnessIndex(ExportFormat format, Bitness bitness) {
  if (format == ExportFormat::png && bitness == Bitness::int16) return 1;
  // The index 1 matches the second entry of offeredBitness for that format.
  if (format == ExportFormat::tiff && bitness == Bitness::float32) return 1;
  return 0;
}

Bitness bitnessAt(ExportFormat format, int index, Bitness current) {
  // An index outside 0..1, such as -1 when no entry is picked, keeps `current`.
  if (format == ExportFormat::tiff) return index == 0 ? Bitness::int16 : index == 1 ? Bitness::float32 : current;
  if (format == ExportFormat::png) return index == 0 ? Bitness::int8 : index == 1 ? Bitness::int16 : current;
  return current;
}

}  // namespace kelvo
