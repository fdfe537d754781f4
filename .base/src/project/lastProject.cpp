// The last-project file: appData/cache/session.json, {"lastProject": path}.
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "common/jsonFile.h"
#include "common/platform.h"
#include "project/documentFile.h"
#include "project/projectDocument.h"

namespace kelvo {

namespace {

// One path; the file is ours, in the cache folder, never reached through a link.
constexpr FileLimits kSessionLimits = cacheFileLimits(64 * kKiB);

// Empty when the application data folder is not absolute.
std::filesystem::path sessionFile() {
  const std::filesystem::path data = appDataDir();
  if (data.empty() || !data.is_absolute()) return {};
  return data / "cache" / "session.json";
}

}  // namespace

void ProjectDocument::rememberLastProject(const std::string& projectFile) {
  const std::filesystem::path file = sessionFile();
  if (file.empty()) throw error_t("failed to write %s", "session.json");
  json::value session;
  session("lastProject") = projectFile;
  json::serialize_options options;
  options.pretty = true;
  options.indent = "  ";
  options.escape = true;
  options.max_decimals = 9;
  const std::string text = session.to_string(options);
  writeFileAtomically(file.string(), text.data(), text.size());
}

std::string ProjectDocument::lastProject() {
  const std::filesystem::path file = sessionFile();
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return {};
  json::value session;
  if (!parseJsonFile(file.string(), kSessionLimits, session) || session.get_type() != json::type::object) return {};
  const json::value& last = session("lastProject");
  return last.get_type() == json::type::string ? last.as_string() : std::string();
}

}  // namespace kelvo
