/*
 * Decides whether a hash stored by a stacker cache matches the frames linked now. It accepts
 * either the sequence's current identity or the spelled identity recomputed from paths, and
 * compares lights only when the recorded names align with the light files one by one.
 */
#include "nodes/stacker/stackerInputIdentity.h"

#include <filesystem>

#include "fileIO/sequence.h"
#include "project/projectPaths.h"

namespace kelvo {

bool recordedIdentityOf(const Sequence& frames, uint64_t hash) {
  return frames.identity() == hash || spelledSequenceIdentity(frames.paths(), frames.paths(), frames.count()) == hash;
}

uint64_t spelledLightsIdentity(const std::vector<std::string>& names, const Sequence& lights) {
  const std::vector<std::string>& files = lights.paths();
  if (names.size() != files.size()) return 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the file names are compared, so a light reached through another folder still matches.
    if (std::filesystem::path(names[i]).filename() != std::filesystem::path(files[i]).filename()) return 0;
  }
  return spelledSequenceIdentity(names, files, lights.count());
}

std::vector<std::string> recordedLightNames(const Sequence& lights) {
  std::vector<std::string> names;
  for (const std::string& path : lights.paths()) names.push_back(absoluteNormal(path).string());
  return names;
}

}  // namespace kelvo
