/*
 * Converts the imported file paths inside a graph document between the form used in memory and the
 * form kept in a project file. rewriteImportPaths walks the document's nodes and, for image nodes'
 * file and sequence nodes' files, applies storedImportPath when saving or resolvedImportPath when
 * loading, both against the project's folder.
 */
#include "project/projectPaths.h"

#include <utility>

#include "nodes/nodeTypeIds.h"

namespace kelvo {

namespace fs = std::filesystem;

fs::path absoluteNormal(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // When absolute() fails the path is only normalised as given, so a relative input can come back
  // relative.
  if (error) absolute = path;
  return absolute.lexically_normal();
}

std::string storedImportPath(const std::string& path, const fs::path& folder) {
  if (path.empty()) return path;
  const fs::path absolute = absoluteNormal(path);
  std::error_code error;
  const fs::path relative = fs::relative(absolute, folder, error);
  // A result starting with ".." lies outside the folder: folder /p and file /q/a.fit give
  // ../q/a.fit, so /q/a.fit is stored; an error or an empty result also stores the absolute path.
  if (!error && !relative.empty() && *relative.begin() != "..") return relative.string();
  return absolute.string();
}

std::string resolvedImportPath(const std::string& path, const fs::path& folder) {
  if (path.empty()) return path;
  fs::path resolved(path);
  // Only a path without a root directory is joined to the folder; an absolute one is just
  // normalised.
  if (!resolved.has_root_directory()) resolved = folder / resolved;
  return resolved.lexically_normal().string();
}

void rewriteImportPaths(json::value& graphDocument, const fs::path& folder, bool store) {
  const auto rewrite = [&](json::value& text) {
    if (text.get_type() != json::type::string) return;
    const std::string& path = text.as_string();
    text = store ? storedImportPath(path, folder) : resolvedImportPath(path, folder);
  };
  // Lookups go through const views; the mutable document is indexed only for keys already seen to
  // exist.
  const json::value& nodes = std::as_const(graphDocument)("nodes");
  if (nodes.get_type() != json::type::array) return;
  for (size_t i = 0; i < nodes.array().size(); ++i) {
    json::value& node = graphDocument("nodes")[i];
    const json::value& type = std::as_const(node)("type");
    const json::value& state = std::as_const(node)("projectState");
    // Nodes without an object projectState are skipped, and values that are not strings are left
    // as they are.
    if (state.get_type() != json::type::object) continue;
    if (type.as_string() == nodeTypes::image && state.has_key("file")) {
      rewrite(node("projectState")("file"));
    } else if (type.as_string() == nodeTypes::sequence && state("files").get_type() == json::type::array) {
      json::value& files = node("projectState")("files");
      for (size_t f = 0; f < files.array().size(); ++f) rewrite(files[f]);
    }
  }
}

}  // namespace kelvo
