/*
 * Opens the global log, writes its first lines and reports whether the file opened.
 */
#include "startupLog.h"

#include <filesystem>
#include <system_error>

#include "common/log.h"

namespace kelvo {

bool openProcessLog() {
  log_file& log = log_file::global();
  const bool opened = log.open("Kelvo.log", 3, true, true);
  log.message("start");
  if (!opened) log.warning("[os] cannot write Kelvo.log in the working directory");
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // This is the non-throwing current_path: when the directory cannot be read, the line is simply
  // left out.
  if (!ec) log.message("[os] working directory %s", cwd.c_str());
  return opened;
}

}  // namespace kelvo
