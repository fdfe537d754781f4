#pragma once
// Writing small FITS files in tests: big-endian samples after a header of cards.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fitsHeader.h"

namespace kelvo::test {

// The values as big-endian bytes.
template <typename T>
std::string bigEndian(const std::vector<T>& values) {
  std::string bytes;
  bytes.reserve(values.size() * sizeof(T));
  for (const T value : values) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) bytes += static_cast<char>(raw[sizeof(T) - 1 - i]);
  }
  return bytes;
}

// SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2 (and NAXIS3 for planes > 0), then extra.
inline std::vector<std::string> imageCards(int bitpix, long long width, long long height,
                                           int planes = 0,
                                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> cards = {fitsCard("SIMPLE", "T"), fitsCard("BITPIX", std::to_string(bitpix)),
                                    fitsCard("NAXIS", planes ? "3" : "2"),
                                    fitsCard("NAXIS1", std::to_string(width)),
                                    fitsCard("NAXIS2", std::to_string(height))};
  if (planes) cards.push_back(fitsCard("NAXIS3", std::to_string(planes)));
  cards.insert(cards.end(), extra.begin(), extra.end());
  return cards;
}

// The header of the cards, then data padded with zeros to whole 2880-byte blocks.
inline void writeFitsFile(const std::filesystem::path& path, const std::vector<std::string>& cards,
                          std::string data) {
  data.resize((data.size() + 2879) / 2880 * 2880, '\0');
  const std::string header = fitsHeader(cards);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace kelvo::test
