/*
 * Builds FITS header text. padded sets a string to an exact length, truncating or filling with
 * blanks. fitsCard makes 80-byte cards, and fitsHeader appends END and pads to whole 2880-byte
 * blocks. fitsHeaderFromTextFile splits text into cards, cuts at END, and rebuilds the header
 * through fitsHeader.
 */
#include "fitsHeader.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvo::test {

namespace {

std::string padded(std::string text, size_t size) {
  // resize also truncates: padded of "LONGKEYWORD" to 8 gives "LONGKEYW".
  text.resize(size, ' ');
  return text;
}

}  // namespace

std::string fitsCard(const std::string& keyword, const std::string& value) {
  if (value.empty()) return padded(keyword, 80);
  // The keyword is padded to 8 before "= ", so the value starts at byte 11.
  return padded(padded(keyword, 8) + "= " + value, 80);
}

std::string fitsHeader(const std::vector<std::string>& cards) {
  std::string header;
  for (const auto& card : cards) header += card;
  header += padded("END", 80);
  // Three cards plus END make 320 bytes, rounded up to 2880.
  return padded(header, (header.size() + 2879) / 2880 * 2880);
}

std::string fitsHeaderFromTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> cards;
  // A newline within the first 81 bytes means one card per line; 81 lets a full 80-byte first line
  // end in its newline.
  if (text.substr(0, 81).find('\n') != std::string::npos) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) cards.push_back(padded(line, 80));
  } else {
    // Otherwise the text is cut into 80-byte slices, and a partial slice at the end is dropped.
    for (size_t i = 0; i + 80 <= text.size(); i += 80) cards.push_back(text.substr(i, 80));
  }
  std::vector<std::string> kept;
  for (const auto& card : cards) {
    // Cards from the first END on are dropped, since fitsHeader adds its own END.
    if (card.compare(0, 8, "END     ") == 0) break;
    kept.push_back(card);
  }
  return fitsHeader(kept);
}

}  // namespace kelvo::test
