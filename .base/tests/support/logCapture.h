#pragma once
// Sends the process log to a temporary file at information level for the capture's
// life, so a test can read the lines it caused; restores the default log after.
// Owns the temporary folder. One capture at a time, made and read on the test's thread
// (lines logged by other threads meanwhile land in it too).
#include <string>

#include "testData.h"

namespace kelvo::test {

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began.
  std::string text() const;
  // How many lines contain `needle`.
  int count(const std::string& needle) const;

private:
  TempDir dir_;
};

}  // namespace kelvo::test
