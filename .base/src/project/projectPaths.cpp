#include "project/projectPaths.h"

#include <utility>

#include "common/error.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

namespace fs = std::filesystem;

fs::path absoluteNormal(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  return absolute.lexically_normal();
}

std::string linkedFile(const std::string& path) {
  // As many links as the kernel follows before it gives up (ELOOP).
  constexpr int kMostLinks = 40;
  fs::path file = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(file, error))) return file.string();
    const fs::path target = fs::read_symlink(file, error);
    if (error) return file.string();
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  throw error_t("failed to write %s", path.c_str());
}

namespace {

// Whether a relative path stays in its folder.
bool inside(const fs::path& relative) { return !relative.empty() && *relative.begin() != ".."; }

}  // namespace

std::string storedImportPath(const std::string& path, const fs::path& folder) {
  if (path.empty()) return path;
  const fs::path absolute = absoluteNormal(path);
  // As written first: resolving links would place a file reached through a linked
  // folder inside the project where the link points, outside the project. Then
  // against the folder's real path (a project saved through a link to its folder),
  // then with the file's links resolved too.
  if (const fs::path relative = absolute.lexically_relative(folder); inside(relative)) return relative.string();
  std::error_code error;
  const fs::path realFolder = fs::weakly_canonical(folder, error);
  if (error) return absolute.string();
  if (const fs::path relative = absolute.lexically_relative(realFolder); inside(relative)) return relative.string();
  const fs::path realFile = fs::weakly_canonical(absolute, error);
  if (error) return absolute.string();
  if (const fs::path relative = realFile.lexically_relative(realFolder); inside(relative)) return relative.string();
  return absolute.string();
}

std::string resolvedImportPath(const std::string& path, const fs::path& folder) {
  if (path.empty()) return path;
  fs::path resolved(path);
  if (!resolved.has_root_directory()) resolved = folder / resolved;
  return resolved.lexically_normal().string();
}

void rewriteImportPaths(json::value& graphDocument, const fs::path& folder, bool store) {
  const auto rewrite = [&](json::value& text) {
    if (text.get_type() != json::type::string) return;
    const std::string& path = text.as_string();
    text = store ? storedImportPath(path, folder) : resolvedImportPath(path, folder);
  };
  const json::value& nodes = std::as_const(graphDocument)("nodes");
  if (nodes.get_type() != json::type::array) return;
  for (size_t i = 0; i < nodes.array().size(); ++i) {
    json::value& node = graphDocument("nodes")[i];
    const json::value& type = std::as_const(node)("type");
    const json::value& state = std::as_const(node)("projectState");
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
