#pragma once
// The program's command line as a plain record: what to open first, where to export
// it, and the options (which have no effect but are kept so the log can name them).
// No state; any thread.
#include <string>
#include <utility>
#include <vector>

namespace kelvo {

struct CommandLine {
  enum class Open {
    LastProject,  // no path given
    Project,      // the first path ends in ".kelvoproj"
    Flow,         // the first path ends in ".kelvoflow"
    Files,        // anything else: opened as an image
  };
  Open open = Open::LastProject;
  std::string path;          // the first path; empty with LastProject
  std::string exportTarget;  // the second path, where the result is exported; may be empty
  std::vector<std::string> ignoredPaths;  // paths after the second
  // Each option with the value it took (empty when it took none).
  std::vector<std::pair<std::string, std::string>> options;
};

// The arguments after the program's name, walked in order. An empty argument is
// skipped. One beginning with "-" is an option, and takes the next argument as its
// value when that exists, is not empty and does not begin with "-". Every other
// argument is a path. The extension test is case-sensitive: "M31.KELVOPROJ" is an image.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);
CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace kelvo
