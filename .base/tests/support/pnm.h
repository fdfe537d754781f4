#pragma once
// Binary PGM (P5) and PPM (P6) images as the reference tools write them (djpeg -pnm,
// dcraw -D -4, the demosaicing test photos), for comparing our readers with theirs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::test {

struct Pnm {
  int width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<uint8_t> samples;  // as stored: big-endian words when maxval > 255

  // Sample i (rows top first, channels interleaved) as a number.
  uint16_t value(size_t i) const;
};

// Throws error_t on anything but a whole P5/P6 image (header comments allowed).
Pnm parsePnm(const std::string& bytes);

// dcraw's totally raw output of a camera raw file (-D -4: the sensor's 16-bit values of
// the visible area, no black level taken off). Throws error_t when dcraw fails.
Pnm dcrawDocumentMode(const std::filesystem::path& raw);

}  // namespace kelvo::test
