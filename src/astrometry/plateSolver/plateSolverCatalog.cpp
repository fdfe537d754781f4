/*
 * Reads stars from a .1476 star database, in which the sky is cut into 36 declination rings of
 * 1476 numbered areas and each area is a file of records grouped under marker records.
 * readCatalogStars uses areaAndBoundaries1476 and areaFileName to find the areas under the corners
 * of the field. It opens them through an AreaFiles cache, and readBrightest merges them by
 * magnitude into the brightest stars within reach. areaFileDamage and openArea both end in
 * areaDamage's size and record-size checks, so the installer's check and the reader refuse files
 * alike. selectDbForFov and catalogPresent look only at file names.
 */
#include "astrometry/plateSolver/plateSolverCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/format.h"
#include "common/ifile.h"

namespace kelvo::plateSolver::detail {
namespace {

namespace fs = std::filesystem;

constexpr double kTwoPi = 2 * M_PI;
constexpr double kNorthCapEdge = 1.5259164317685472;  // 87.43 degrees
constexpr double kCapHeight = 0.04487989502634937;
constexpr double kMaxAreaField = 0.08975978760923801;  // one ring, 5.142857 degrees
// The header's last byte gives the record size, and records start right after the header.
constexpr size_t kHeaderBytes = 110;
// The largest area file a database can need: the densest .1476 database (d80, about
// 8000 stars per square degree) puts a megabyte or two in its largest area. A larger
// file is damage, refused by its size before a solve reads through it cell by cell.
constexpr uint64_t kMaxAreaFileBytes = uint64_t(32) << 20;

// Ring boundaries in degrees, south to north.
constexpr std::array<double, 37> kDecBoundariesDeg = {
    -90,          -87.42857143, -82.28571429, -77.14285714, -72,          -66.85714286,
    -61.71428571, -56.57142857, -51.42857143, -46.28571429, -41.14285714, -36,
    -30.85714286, -25.71428571, -20.57142857, -15.42857143, -10.28571429, -5.142857143,
    0,            5.142857143,  10.28571429,  15.42857143,  20.57142857,  25.71428571,
    30.85714286,  36,           41.14285714,  46.28571429,  51.42857143,  56.57142857,
    61.71428571,  66.85714286,  72,           77.14285714,  82.28571429,  87.42857143,
    90};

double decBoundary(size_t i) { return kDecBoundariesDeg[i] * (M_PI / 180); }

struct Ring {
  int areas;
  int first;
};

// Areas per ring and the first area's number, south cap first.
constexpr std::array<Ring, 36> kRingTable = {{
    {1, 1},       {3, 2},       {9, 5},       {15, 14},     {21, 29},     {27, 50},
    {33, 77},     {38, 110},    {43, 148},    {48, 191},    {52, 239},    {56, 291},
    {60, 347},    {63, 407},    {65, 470},    {67, 535},    {68, 602},    {69, 670},
    {69, 739},    {68, 808},    {67, 876},    {65, 943},    {63, 1008},   {60, 1071},
    {56, 1131},   {52, 1187},   {48, 1239},   {43, 1287},   {38, 1330},   {33, 1368},
    {27, 1401},   {21, 1428},   {15, 1449},   {9, 1464},    {3, 1473},    {1, 1476},
}};

// The usable field of view of a database, in degrees; among installed databases whose range holds
// the field, the higher priority wins.
struct DbFovRange {
  const char* name;
  double smallest, largest;
  int priority;
};

constexpr std::array<DbFovRange, 8> kDbFovRanges = {{
    {"d80", 0.15, 6.0, 8},
    {"v50", 0.2, 6.0, 6},
    {"d50", 0.2, 6.0, 5},
    {"d20", 0.3, 6.0, 4},
    {"v05", 0.6, 6.0, 3},
    {"d05", 0.6, 6.0, 2},
    {"g05", 3.0, 20.0, 7},
    {"w08", 20.0, 80.0, 7},
}};

constexpr const char* kUnsupportedLayout =
    "catalog layout .290/.001 not supported yet; use a .1476 database (d05/d20/d50/d80)";

bool endsWithExt(const std::string& name, const std::string& extension) {
  return name.size() >= extension.size() &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A single turn is added or taken off, which is enough for a value within one turn of [0, 2pi).
double wrapRa(double ra) {
  if (ra < 0) ra += kTwoPi;
  if (ra >= kTwoPi) ra -= kTwoPi;
  return ra;
}

// Reading state of one mapped area file.
struct AreaCursor {
  const IFile* file = nullptr;
  size_t recordSize = 0;
  size_t position = kHeaderBytes;
  // decHigh and mag are those of the last marker passed, and both are 0 until the first marker.
  int32_t decHigh = 0;
  double mag = 0;

  // A record needs all recordSize bytes in the file, so a trailing partial record is never read.
  bool hasRecord() const { return position + recordSize <= file->size(); }
  const uint8_t* record() const { return file->data() + position; }
  bool atMarker() const {
    const uint8_t* r = record();
    // Three 0xFF bytes in place of a right ascension mark a marker record; byte 3 less 128 is the
    // declination's high part, and byte 4 gives the group's magnitude, e.g. 131 gives (131 - 16) /
    // 10 = 11.5.
    return r[0] == 0xFF && r[1] == 0xFF && r[2] == 0xFF;
  }
  double markerMag() const { return (record()[4] - 16) / 10.0; }
};

// Why an area file of this size, whose header's last byte is recordByte, cannot be
// read whole (name introduces the file); empty when it can. recordSize is what the
// byte stands for.
std::string areaDamage(const std::string& name, uint64_t size, uint8_t recordByte, size_t& recordSize) {
  // Sizes are checked before the record byte is used, so openArea may pass 0 for it when the size
  // alone is wrong.
  if (size < kHeaderBytes) return format_string("%s: truncated (%llu bytes)", name.c_str(), (unsigned long long)size);
  if (size > kMaxAreaFileBytes) {
    return format_string("%s: too large (%llu bytes, at most %llu)", name.c_str(), (unsigned long long)size,
                         (unsigned long long)kMaxAreaFileBytes);
  }
  // A space stands for 11-byte records, which are refused as unsupported like any size other than
  // 5 or 6.
  recordSize = recordByte == ' ' ? 11 : recordByte;
  if (recordSize != 5 && recordSize != 6) {
    return format_string("%s: unsupported catalog record size %zu", name.c_str(), recordSize);
  }
  // A cut or padded file would end in part of a record; what it holds cannot be trusted.
  if ((size - kHeaderBytes) % recordSize != 0) {
    // With 6-byte records, a 710-byte file holds 100 records; a 711-byte file leaves one byte over
    // and is refused.
    return format_string("%s: damaged (%llu bytes after the header, not a whole number of %zu-byte records)",
                         name.c_str(), (unsigned long long)(size - kHeaderBytes), recordSize);
  }
  return {};
}

std::string areaName(const fs::path& path) { return "star database file " + path.string(); }

// Opens an existing area file; empty on success, else why the file cannot be read.
// A database with such a file is damaged: every cell that needs the area would fail
// alike, so the reason names the file.
std::string openArea(const fs::path& path, AreaFiles::Area& area) {
  const std::string name = areaName(path);
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return name + ": cannot be read";
  // The size is checked before mapping, so a truncated or oversized file is refused without being
  // mapped.
  if (size < kHeaderBytes || size > kMaxAreaFileBytes) return areaDamage(name, size, 0, area.recordSize);
  try {
    area.file = IFile(path.string());
  } catch (const std::exception&) {
    return name + ": cannot be read";
  }
  // The check runs again on the mapped size and the header's last byte, which the size check has
  // placed within the file.
  return areaDamage(name, area.file.size(), area.file.data()[kHeaderBytes - 1], area.recordSize);
}

// Each pass finds the brightest magnitude any file is about to read and reads, from every file,
// the records up to that magnitude. It stops once maxStars stars within reach are gathered or
// every file is read through, and it fails only when an area file cannot be opened.
bool readBrightest(const std::vector<fs::path>& paths, double ra0, double dec0, double field,
                   size_t maxStars, AreaFiles& files, std::vector<CatalogStar>& out, std::string& error) {
  std::vector<AreaCursor> cursors;
  for (const fs::path& path : paths) {
    const AreaFiles::Area* area = files.open(path.string(), error);
    if (!area) return false;
    if (area->file.empty()) continue;  // an area the database does not hold
    AreaCursor cursor;
    cursor.file = &area->file;
    cursor.recordSize = area->recordSize;
    cursors.push_back(cursor);
  }

  out.clear();
  if (maxStars == 0) return true;
  // The reach is half the field plus 5%; a star is kept when its RA offset, scaled by the cosine
  // of the centre's declination, and its declination offset are both within it.
  const double reach = 0.525 * field;
  const double cosDec0 = std::max(std::cos(dec0), 1e-6);
  while (out.size() < maxStars) {
    double next = INFINITY;
    // Each cursor offers its next marker's magnitude, or its current group's magnitude when it
    // stands within a group.
    for (const AreaCursor& c : cursors) {
      if (c.hasRecord()) next = std::min(next, c.atMarker() ? c.markerMag() : c.mag);
    }
    // When every cursor is at its file's end, fewer than maxStars stars lie in reach.
    if (next == INFINITY) break;
    for (AreaCursor& c : cursors) {
      for (; c.hasRecord(); c.position += c.recordSize) {
        const uint8_t* r = c.record();
        if (c.atMarker()) {
          // A cursor stops at a marker of a fainter group, so one pass takes one magnitude level
          // from all files together.
          if (c.markerMag() > next) break;
          c.decHigh = int32_t(r[3]) - 128;
          c.mag = c.markerMag();
          continue;
        }
        // Right ascension is a three-byte code over a full turn; declination joins the marker's
        // signed high part with bytes 4 and 3, scaled so that 8388607 is a quarter turn.
        const uint32_t raCode = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16;
        const double ra = raCode * kTwoPi / 16777215.0;
        const double dec =
            (double(c.decHigh) * 65536 + r[4] * 256 + r[3]) * (M_PI / 2) / 8388607.0;
        double dRa = std::fabs(ra - ra0);
        if (dRa > M_PI) dRa = kTwoPi - dRa;  // the shorter way round
        if (dRa * cosDec0 < reach && std::fabs(dec - dec0) < reach) out.push_back({ra, dec, c.mag});
      }
    }
  }
  // Stars arrive file by file within a pass, and the last pass may overshoot maxStars; a stable
  // sort by magnitude followed by the cut keeps the brightest.
  std::stable_sort(out.begin(), out.end(),
                   [](const CatalogStar& a, const CatalogStar& b) { return a.mag < b.mag; });
  if (out.size() > maxStars) out.resize(maxStars);
  return true;
}

}  // namespace

std::string areaFileDamage(const std::string& path) {
  const std::string name = areaName(path);
  // The file is checked without mapping it, using the size from fstat and the one header byte read
  // by pread, so that a whole database can be checked cheaply.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return name + ": cannot be read";
  struct stat status;
  uint8_t recordByte = 0;
  std::string damage;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    damage = name + ": cannot be read";
  } else if (uint64_t(status.st_size) >= kHeaderBytes &&
             ::pread(fd, &recordByte, 1, kHeaderBytes - 1) != 1) {
    damage = name + ": cannot be read";
  } else {
    size_t recordSize = 0;
    damage = areaDamage(name, uint64_t(status.st_size), recordByte, recordSize);
  }
  ::close(fd);
  return damage;
}

// Each path is opened once under the lock and its outcome kept, failures included. A damaged file
// keeps reporting its error without being read again, and a missing file stays an empty entry that
// readBrightest skips.
const AreaFiles::Area* AreaFiles::open(const std::string& path, std::string& error) {
  std::lock_guard lock(mutex_);
  auto found = areas_.find(path);
  if (found == areas_.end()) {
    auto area = std::make_unique<Area>();
    if (pathExists(path)) area->error = openArea(path, *area);
    // On failure the mapping is dropped, so only the error is kept.
    if (!area->error.empty()) area->file = IFile();
    found = areas_.emplace(path, std::move(area)).first;
  }
  error = found->second->error;
  // Entries are held by unique_ptr, so the returned pointer stays valid as more paths are added.
  return error.empty() ? found->second.get() : nullptr;
}

std::string selectDbForFov(const std::string& folder, double fovDegrees) {
  std::vector<std::string> prefixes;
  std::error_code ec;
  // Database names are the parts before the first underscore of files in any of the three layouts,
  // e.g. d05 from d05_0101.1476.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    if (!endsWithExt(name, ".1476") && !endsWithExt(name, ".290") && !endsWithExt(name, ".001")) {
      continue;
    }
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos || underscore == 0) continue;
    prefixes.push_back(name.substr(0, underscore));
  }
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  if (prefixes.empty()) return {};
  const auto installed = [&](const DbFovRange& row) {
    return std::binary_search(prefixes.begin(), prefixes.end(), std::string(row.name));
  };

  const DbFovRange* chosen = nullptr;
  for (const DbFovRange& row : kDbFovRanges) {
    if (!installed(row) || fovDegrees < row.smallest || fovDegrees > row.largest) continue;
    // For example, with a 1.0-degree field and both d05 and d50 installed, both ranges hold the
    // field, and d50's priority of 5 beats d05's 2.
    if (!chosen || row.priority > chosen->priority) chosen = &row;
  }
  if (chosen) return chosen->name;
  // When no installed range holds the field, the nearest range wins; d05 alone, for a 10-degree
  // field, is 4 degrees off and is still chosen.
  double nearest = 1e300;
  for (const DbFovRange& row : kDbFovRanges) {
    if (!installed(row)) continue;
    const double distance =
        fovDegrees < row.smallest ? row.smallest - fovDegrees : fovDegrees - row.largest;
    if (distance < nearest) {
      nearest = distance;
      chosen = &row;
    }
  }
  // Only when no installed name is in the table does the alphabetically first name serve.
  return chosen ? chosen->name : prefixes.front();
}

bool catalogPresent(const std::string& folder, const std::string& name) {
  // A database counts as present when its first area file exists in any layout, whether or not the
  // reader supports that layout.
  for (const char* first : {"_0101.1476", "_0101.290", "_0101.001"}) {
    if (pathExists(fs::path(folder) / (name + first))) return true;
  }
  return false;
}

// For dec 0.1 rad (5.73 degrees) and ra pi, boundary 19 (5.14 degrees) is the highest one below,
// so the ring is 19, with 68 areas from 808; x is 34 and f is 0, giving area 842.
AreaLocation areaAndBoundaries1476(double ra, double dec) {
  if (dec > kNorthCapEdge) return {1476, kTwoPi, kTwoPi, kCapHeight, dec - kNorthCapEdge};
  size_t ring = 0;
  // The search runs from the top and ends at i = 1, so a declination at or below -87.43 degrees
  // leaves ring 0, the south cap.
  for (size_t i = 34; i >= 1; --i) {
    // A point on a boundary belongs to the ring below it.
    if (decBoundary(i) < dec) {
      ring = i;
      break;
    }
  }
  if (ring == 0) return {1, kTwoPi, kTwoPi, -kNorthCapEdge - dec, kCapHeight};
  const Ring& row = kRingTable[ring];
  const double x = row.areas * ra / kTwoPi;
  // Just below 2pi, x can round up to the ring's area count.
  const double whole = std::min(std::floor(x), double(row.areas - 1));
  const double f = x - whole;
  const double w = kTwoPi / row.areas;
  AreaLocation at;
  at.area = row.first + int(whole);
  // Distances to the area's RA edges are angles on the sky, shrunk by cos dec; f = 0.25 leaves
  // three quarters of the area's width toward higher RA.
  at.toHigherRa = (1 - f) * w * std::cos(dec);
  at.toLowerRa = f * w * std::cos(dec);
  at.toUpper = decBoundary(ring + 1) - dec;
  at.toLower = dec - decBoundary(ring);
  return at;
}

std::string areaFileName(const std::string& name, int area) {
  // Numbers outside 1 to 1476 are clamped to the first or last area.
  area = std::clamp(area, 1, 1476);
  size_t ring = 0;
  while (ring + 1 < kRingTable.size() && kRingTable[ring + 1].first <= area) ++ring;
  char suffix[32];
  // The name gives the ring and the place within the ring, both counted from 1; area 842 is ring
  // 20, place 35, giving _2035.1476, and area 1 gives _0101, the file the installer writes last.
  std::snprintf(suffix, sizeof suffix, "_%02zu%02d.1476", ring + 1, area - kRingTable[ring].first + 1);
  return name + suffix;
}

bool readCatalogStars(const std::string& folder, const std::string& name, double ra, double dec,
                      double field, size_t maxStars, std::vector<CatalogStar>& out,
                      std::string& error) {
  // The cache lives for this one read only.
  AreaFiles files;
  return readCatalogStars(folder, name, ra, dec, field, maxStars, files, out, error);
}

bool readCatalogStars(const std::string& folder, const std::string& name, double ra, double dec,
                      double field, size_t maxStars, AreaFiles& files, std::vector<CatalogStar>& out,
                      std::string& error) {
  error.clear();
  const fs::path dir(folder);
  // The .290 and .001 layouts are reported only when no .1476 first area file exists.
  if (!pathExists(dir / (name + "_0101.1476")) &&
      (pathExists(dir / (name + "_0101.290")) || pathExists(dir / (name + "_0101.001")))) {
    error = kUnsupportedLayout;
    return false;
  }
  // The field is capped at one ring's height.
  const double c = std::min(field, kMaxAreaField);
  const double h = c / 2;
  const double top = dec + h, bottom = dec - h;
  // a and b widen the RA half-width by 1/cos at the top and bottom edges; at a top edge of 60
  // degrees, a is twice h.
  const double a = h / std::max(std::cos(top), 1e-6);
  const double b = h / std::max(std::cos(bottom), 1e-6);
  // The weight is the share of a c x c box covered by a corner's distances to its area's inner
  // edges; distances of c/2 and c give 0.5.
  const auto weight = [c](double across, double along) {
    return std::min(c, across) * std::min(c, along) / (c * c);
  };
  std::vector<int> areas;
  // Areas covering under 1% of the box are skipped, as are repeats, so at most four files are
  // read.
  const auto consider = [&](int area, double w) {
    if (w < 0.01 || std::find(areas.begin(), areas.end(), area) != areas.end()) return;
    areas.push_back(area);
  };
  // The top corners measure toward lower declination and the bottom corners toward higher
  // declination; each corner also measures toward the RA edge facing the field's centre.
  AreaLocation at = areaAndBoundaries1476(wrapRa(ra + a), top);
  consider(at.area, weight(at.toLowerRa, at.toLower));
  at = areaAndBoundaries1476(wrapRa(ra - a), top);
  consider(at.area, weight(at.toHigherRa, at.toLower));
  at = areaAndBoundaries1476(wrapRa(ra + b), bottom);
  consider(at.area, weight(at.toLowerRa, at.toUpper));
  at = areaAndBoundaries1476(wrapRa(ra - b), bottom);
  consider(at.area, weight(at.toHigherRa, at.toUpper));

  std::vector<fs::path> paths;
  for (const int area : areas) paths.push_back(dir / areaFileName(name, area));
  return readBrightest(paths, ra, dec, field, maxStars, files, out, error);
}

}  // namespace kelvo::plateSolver::detail
