/*
 * Walks the arguments once, sorting them into options (each with any value it takes) and paths.
 * The first path picks what to open, the second is the export target, and the rest are kept as
 * ignored. The argv form skips the program name and turns null entries into empty arguments before
 * handing on.
 */
#include "commandLine.h"

#include <algorithm>
#include <string_view>

namespace kelvo {
namespace {

CommandLine::Open kindOf(const std::string& path) {
  // The file name's last dot and what follows; a dot in a folder name does not count.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (extension == ".kelvoproj") return CommandLine::Open::Project;
  if (extension == ".kelvoflow") return CommandLine::Open::Flow;
  return CommandLine::Open::Files;
}

bool isOption(const std::string& argument) { return !argument.empty() && argument[0] == '-'; }

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty()) continue;
    if (!isOption(argument)) {
      paths.push_back(argument);
      continue;
    }
    std::string value;
    // Taking the value advances i, so "-x 5" gives one option and "5" is never also taken as a
    // path.
    if (i + 1 < arguments.size() && !arguments[i + 1].empty() && !isOption(arguments[i + 1])) value = arguments[++i];
    line.options.emplace_back(argument, std::move(value));
  }
  if (paths.empty()) return line;
  line.path = paths[0];
  line.open = kindOf(line.path);
  if (paths.size() > 1) line.exportTarget = paths[1];
  line.ignoredPaths.assign(paths.begin() + std::min<size_t>(2, paths.size()), paths.end());
  return line;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return parseCommandLine(arguments);
}

}  // namespace kelvo
