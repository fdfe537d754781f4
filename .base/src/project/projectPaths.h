#pragma once
// How a project names files: the absolute, lexically normal form of a path, and
// the import paths of a graph document (the Image node's "file", the Sequence
// node's "files" in their project state), stored relative to the project's folder
// when they lie inside it and resolved back against the folder on loading.
// Free functions without state; any thread.
#include <filesystem>
#include <string>

#include "common/json.h"

namespace kelvo {

// Absolute against the current folder (unchanged when that fails), then normal.
std::filesystem::path absoluteNormal(const std::string& path);

// The file a project path names: a path whose last part is a symbolic link is
// followed (through links to links, a relative link taken in its own folder) to
// what it points to, which need not exist yet; any other path as it is. A save
// through a link writes the file it points to and keeps the link, and the frames
// are stored relative to that file's folder. Throws error_t "failed to write %s"
// (with the path) for a link that leads round in a circle (which no read gets
// through either).
std::string linkedFile(const std::string& path);

// An empty path stays empty; a file in the folder or below becomes its path
// relative to the folder; any other the absolute, normal path. Inside is judged
// first as written (absolute and normal, links not resolved, so a file reached
// through a linked folder inside the project stays relative), then against the
// folder's real path, then with the file's links resolved too.
std::string storedImportPath(const std::string& path, const std::filesystem::path& folder);
// An empty path stays empty; a relative path is taken inside the folder; then normal.
std::string resolvedImportPath(const std::string& path, const std::filesystem::path& folder);

// Rewrites every import path of the graph document in place: true to store them
// for `folder`, false to resolve them against it. Members of other kinds are left
// as they are, for the nodes' readers to refuse.
void rewriteImportPaths(json::value& graphDocument, const std::filesystem::path& folder, bool store);

}  // namespace kelvo
