#pragma once
// Building FITS headers in tests: cards, blocks and headers from text files.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::test {

// One 80-byte card "KEYWORD = value" (value as written, quotes included); an
// empty value gives a card without "=" (COMMENT, HISTORY).
std::string fitsCard(const std::string& keyword, const std::string& value);

// The cards followed by an END card, padded with blanks to whole 2880-byte blocks.
std::string fitsHeader(const std::vector<std::string>& cards);

// The first header of a FITS file, or a header kept as text (80-byte cards, or
// one card per line; END optional), as whole header blocks ending with END.
std::string fitsHeaderFromTextFile(const std::filesystem::path& path);

}  // namespace kelvo::test
