/*
 * Encodes sky stars into per-area binary files. areaOf maps a position to a declination ring and
 * an RA slice within it using kAreasPerRing. writeStarDatabase packs each star into a Record and
 * groups records by area in a std::map, so files come out in ring-then-index order. It sorts each
 * group by magnitude code and declination high part, then writes the header, the markers and the
 * records. linkStarDatabase later gives the same files a second name through hard links.
 */
#include "starDatabaseWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace kelvo::test {
namespace {

// Areas per declination ring, south cap first.
constexpr int kAreasPerRing[36] = {1,  3,  9,  15, 21, 27, 33, 38, 43, 48, 52, 56,
                                   60, 63, 65, 67, 68, 69, 69, 68, 67, 65, 63, 60,
                                   56, 52, 48, 43, 38, 33, 27, 21, 15, 9,  3,  1};
// 36 rings span 180 degrees: two half-height caps plus 34 full rings make 35 ring heights, about
// 5.143 degrees each.
constexpr double kRingHeight = 180.0 / 35;
// About 87.43 degrees: the caps reach half a ring height from each pole.
constexpr double kCapEdge = 90 - kRingHeight / 2;

// magCode and high never go into a record's bytes; they drive the sort and are written only in
// markers.
struct Record {
  int magCode;
  int high;  // declination's bits above the low 16
  uint8_t bytes[6];
};

// Ring 3, index 12 gives "_0312.1476"; %02d pads each number to two digits.
std::string areaName(const std::string& prefix, AreaId id) {
  char name[16];
  std::snprintf(name, sizeof name, "_%02d%02d.1476", id.ring, id.index);
  return prefix + name;
}

}  // namespace

AreaId areaOf(double raDeg, double decDeg) {
  if (decDeg > kCapEdge) return {36, 1};
  if (decDeg <= -kCapEdge) return {1, 1};
  // A point on a boundary belongs to the ring below it.
  const int ring = 2 + int(std::ceil((decDeg + kCapEdge) / kRingHeight)) - 1;
  const int n = kAreasPerRing[ring - 1];
  // In ring 20 (68 areas), RA 180 gives floor(0.5 × 68) = 34, so index 35. The min keeps RA 360 in
  // the last area.
  const int index = std::min(int(std::floor(raDeg / 360 * n)), n - 1) + 1;
  return {ring, index};
}

std::vector<std::filesystem::path> writeStarDatabase(const std::filesystem::path& folder,
                                                     const std::string& prefix,
                                                     const std::vector<SkyStar>& stars,
                                                     int recordSize) {
  std::map<std::pair<int, int>, std::vector<Record>> areas;
  // The south-cap entry exists even with no stars there, so its file is always written.
  areas[{1, 1}];
  for (const SkyStar& s : stars) {
    Record r{};
    // Tenths of a magnitude offset by 16: magnitude 7.34 rounds to 73, giving code 89.
    r.magCode = int(std::lround(s.mag * 10)) + 16;
    const double raTurns = s.raDeg / 360;
    // 2^24 - 1 itself would read as a marker.
    const uint32_t ra = std::min<uint32_t>(uint32_t(std::lround(raTurns * 16777215.0)), 16777214u);
    // Dec is scaled so that ±90 maps to ±8388607. Dec 45 gives 4194304, whose high part is 64 and
    // low part is 0.
    const int32_t dec = int32_t(std::lround(s.decDeg / 90 * 8388607.0));
    r.high = dec >> 16;
    const uint32_t low = uint32_t(dec) & 0xFFFF;
    // Bytes 0 to 2 hold RA and bytes 3 to 4 hold the low Dec bits, each least significant byte
    // first.
    r.bytes[0] = uint8_t(ra);
    r.bytes[1] = uint8_t(ra >> 8);
    r.bytes[2] = uint8_t(ra >> 16);
    r.bytes[3] = uint8_t(low);
    r.bytes[4] = uint8_t(low >> 8);
    r.bytes[5] = 0xA5;  // a value the reader must not look at
    const AreaId id = areaOf(s.raDeg, s.decDeg);
    areas[{id.ring, id.index}].push_back(r);
  }
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> written;
  for (auto& [key, records] : areas) {
    // Brightest first; within a magnitude, records are ordered by high part, so each change of
    // either key needs just one marker. stable_sort keeps input order among equal keys.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
      return a.magCode != b.magCode ? a.magCode < b.magCode : a.high < b.high;
    });
    // The header is 110 bytes, padded with spaces, with the title at its start and the record size
    // in its last byte.
    std::string bytes(110, ' ');
    const std::string title = "synthetic star database " + prefix;
    bytes.replace(0, title.size(), title);
    bytes[109] = char(recordSize);
    // Start values that no record carries, so the first record always gets a marker.
    int magCode = -1, high = 1 << 20;
    for (const Record& r : records) {
      if (r.magCode != magCode || r.high != high) {
        // The marker is padded with zeros to the record size; byte 3 holds the high part plus 128.
        std::string marker(size_t(recordSize), '\0');
        marker[0] = marker[1] = marker[2] = char(0xFF);
        marker[3] = char(r.high + 128);
        marker[4] = char(r.magCode);
        bytes += marker;
        magCode = r.magCode;
        high = r.high;
      }
      // Only recordSize bytes go out: a size of 5 drops the sixth byte, and 6 keeps it.
      bytes.append(reinterpret_cast<const char*>(r.bytes), size_t(recordSize));
    }
    const std::filesystem::path path = folder / areaName(prefix, {key.first, key.second});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Checked after the write, so a failure to open and a failure to write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    written.push_back(path);
  }
  return written;
}

void linkStarDatabase(const std::filesystem::path& folder, const std::string& prefix,
                      const std::string& alias) {
  // Only entries starting with prefix and "_" and ending in ".1476" are linked. The part after
  // prefix is kept, so with alias "copy", "base_0312.1476" becomes "copy_0312.1476".
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix + "_", 0) != 0 || entry.path().extension() != ".1476") continue;
    const std::filesystem::path target = folder / (alias + name.substr(prefix.size()));
    // create_hard_link fails when the target already exists, so any old alias is removed first.
    std::filesystem::remove(target);
    std::filesystem::create_hard_link(entry.path(), target);
  }
}

}  // namespace kelvo::test
