/*
 * Points the global log at test.log in the capture's own folder while the capture lives; text()
 * reads the whole file again on each call.
 */
#include "logCapture.h"

#include <fstream>
#include <sstream>

#include "common/log.h"

namespace kelvo::test {

LogCapture::LogCapture() {
  log_file::global().open((dir_.path() / "test.log").c_str(), 3, false, true);
}

LogCapture::~LogCapture() { log_file::global().open(nullptr, 4, true, false); }

std::string LogCapture::text() const {
  std::ifstream in(dir_.path() / "test.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts matching lines, not occurrences: a line holding needle twice counts once.
int LogCapture::count(const std::string& needle) const {
  std::istringstream lines(text());
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) ++found;
  }
  return found;
}

}  // namespace kelvo::test
