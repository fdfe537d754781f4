#pragma once
// Whether the frames a stacker cache recorded are the frames linked now. A cache holds
// their identity (sequenceIdentity), which leaves out the folders the files were reached
// through; caches written before hold the identity of the paths as they were written,
// which these recompute over the frames linked now. Plain functions; any thread (they
// read the files' sizes and times).
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

class Sequence;

// Whether `hash` is the identity of `frames`, as it is now or as caches written before
// gave it.
bool recordedIdentityOf(const Sequence& frames, uint64_t hash);

// The identity caches written before gave the lights under the names the registration
// recorded for them; 0 unless the names are as many as the light files and each has the
// file name of the light at its place.
uint64_t spelledLightsIdentity(const std::vector<std::string>& names, const Sequence& lights);

// The names a registration records for its lights: each file's absolute, normal path (a
// SER sequence: its one file), as the opened project names them.
std::vector<std::string> recordedLightNames(const Sequence& lights);

}  // namespace kelvo
