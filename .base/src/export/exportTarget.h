#pragma once
// The files an export may not write: those it reads from. Writing the shown result
// over its own source (a frame opened from the command line, a frame of an opened
// sequence, an image or the file of the opened project) would lose the original for
// good, so such a target is refused before anything is written. Any thread.
#include <string>
#include <vector>

namespace kelvo {

// Throws error_t "export would replace its source file '%s'" (the target as given)
// when `target` names one of `sources` (sameFile).
void checkExportTarget(const std::string& target, const std::vector<std::string>& sources);

}  // namespace kelvo
