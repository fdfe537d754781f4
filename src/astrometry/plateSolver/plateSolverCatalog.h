#pragma once
// The plate solver's star database reader: ASTAP's ".1476" layout, 1476 sky areas in
// 36 declination rings, one file per area, each listing its stars brightest first in
// magnitude blocks. Files are mapped read-only and read only down to the magnitude
// that supplies the stars asked for; a file larger than any database needs is refused
// by its size. Any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ifile.h"

namespace kelvo::plateSolver::detail {

struct CatalogStar {
  double ra = 0;   // radians, [0, 2pi)
  double dec = 0;  // radians
  double mag = 0;
};

// The database (file-name prefix) for a field of view in degrees; empty when the
// folder holds none.
std::string selectDbForFov(const std::string& folder, double fovDegrees);

// True when the folder holds the first file of database name in any ASTAP layout.
bool catalogPresent(const std::string& folder, const std::string& name);

// Area files opened, checked and mapped once for a search that reads the same areas
// cell after cell, and kept until it ends; a missing or damaged file is remembered
// as such. Any thread.
class AreaFiles {
public:
  struct Area {
    IFile file;  // empty when the database does not hold the area
    size_t recordSize = 0;
    std::string error;  // why the file cannot be read; empty when it can
  };
  // The area file at path, null with error for a damaged one. Lives as long as this.
  const Area* open(const std::string& path, std::string& error);

private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Area>> areas_;
};

// The brightest stars (at most maxStars, brightest first) within a square field of
// side `field` around (ra, dec), all in radians. True with no stars when no area file
// is found; false with error for a layout this reader refuses, or for an area file
// that is there but damaged (unreadable, shorter than its header, larger than any
// database needs, of a record size this reader refuses, or ending inside a record):
// the error names the file.
bool readCatalogStars(const std::string& folder, const std::string& name, double ra, double dec,
                      double field, size_t maxStars, std::vector<CatalogStar>& out,
                      std::string& error);
// The same through a search's open area files.
bool readCatalogStars(const std::string& folder, const std::string& name, double ra, double dec,
                      double field, size_t maxStars, AreaFiles& files, std::vector<CatalogStar>& out,
                      std::string& error);

// Why the area file at path cannot be read whole (missing or unreadable, shorter than
// its header, larger than any database needs, of a record size this reader refuses,
// or ending inside a record), in the words readCatalogStars uses; empty when it can.
// Reads the file's size and its record size only.
std::string areaFileDamage(const std::string& path);

// The area (1 ... 1476) of a sky point (ra in [0, 2pi)) and its distances in radians
// to the area's edges.
struct AreaLocation {
  int area = 0;
  double toHigherRa = 0, toLowerRa = 0, toUpper = 0, toLower = 0;
};
AreaLocation areaAndBoundaries1476(double ra, double dec);

// The file name of an area: name_RRKK.1476 (ring, index within the ring, 1-based).
std::string areaFileName(const std::string& name, int area);

}  // namespace kelvo::plateSolver::detail
