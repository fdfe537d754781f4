#pragma once
// The independent plate solvers the hint sweep sets beside ours, on the same picture,
// hints and sky: astrometry.net's solve-field with indexes built from the catalogue
// stars the picture's database holds, and ASTAP's astap_cli on that database. Each is
// run as its own process on a FITS file of the picture (rows as in memory) and answers
// with the linear WCS of its .wcs file. One thread.
#include <filesystem>
#include <string>
#include <vector>

#include "astrometry/wcsModel.h"
#include "stellariumPictures.h"

namespace kelvo::bench {

enum class Peer { solveField, astap };

// The peer's name as the sweep prints it; false for a name it does not know.
bool peerNamed(const std::string& name, Peer& peer);

class PeerSolver {
public:
  // Writes what the peer needs into folder: the picture in each quarter turn, and the
  // indexes of the stars the picture's database holds or the database's other name.
  // Throws std::runtime_error when a file cannot be written or an index built.
  PeerSolver(Peer peer, const test::HintedPicture& picture, const std::filesystem::path& folder);

  // The WCS (memory rows; not ok when the peer gives none) of the picture turned by
  // quarter from a hint at (raDeg, decDeg) searching radiusDeg; seconds receives the
  // processor time of the peer's processes.
  WCSModel solve(int quarter, double raDeg, double decDeg, double radiusDeg, double& seconds) const;

private:
  Peer peer_;
  const test::HintedPicture& picture_;
  std::filesystem::path folder_;
};

}  // namespace kelvo::bench
