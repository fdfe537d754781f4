#pragma once
// Text helpers shared by the catalogue's readers and caches. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// The most a catalogue service may send in one reply.
inline constexpr size_t kCatalogReplyLimit = size_t(32) << 20;
// A cache file holds one reply, rewritten in at most twice its length.
inline constexpr size_t kCatalogCacheLimit = 2 * kCatalogReplyLimit;

// True for a position on the sky in degrees: RA in [0, 360], Dec in [-90, 90]. An RA of
// 360 (as a value just below it may be printed) becomes 0.
bool sky_position_valid(double& raDeg, double decDeg);

// Without trailing tabs, line feeds, carriage returns and spaces and leading spaces and tabs.
std::string_view trim_view(std::string_view text);
std::string trim_copy(std::string_view text);

// The pieces between tabs (an empty text gives one empty piece).
std::vector<std::string_view> split_tabs(std::string_view line);

// Calls line(text) for every piece between line feeds.
template <typename Visit>
void for_each_line(std::string_view body, Visit&& line) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    line(body.substr(start, end - start));
    start = end + 1;
  }
}

// The whole text as a finite number (nothing else but trailing white space).
bool parse_finite(std::string_view text, double& value);

// Removes a leading UTF-8 byte order mark.
void strip_bom(std::string& text);

// Moves endpoint to the front of list, the ones before it down by one.
void move_to_front(std::vector<std::string>& list, const std::string& endpoint);

// Creates the parent folders, writes bytes beside path and renames them over it; false
// (and nothing left behind) when any step fails.
bool write_whole_file_binary(const std::string& path, std::string_view bytes);
// The whole of a catalogue cache file (our own file); false when it cannot be read, is
// a symbolic link or not a regular file, and, at once, when it is larger than limit.
bool read_whole_file(const std::string& path, std::string& bytes, size_t limit);

}  // namespace kelvo
