#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/log.h"
#include "probe.h"

namespace kelvo::probe {

static std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

bool registerCommand(const Command& command) {
  commands().push_back(command);
  return true;
}

static std::vector<std::string>& hostOnly() {
  static std::vector<std::string> names;
  return names;
}

bool registerHostOnly(const char* name) {
  hostOnly().push_back(name);
  return true;
}

}  // namespace kelvo::probe

int main(int argc, char** argv) {
  using kelvo::probe::commands;
  // Analyses print JSON on stdout; keep the log quiet unless something fails.
  kelvo::log_file::global().open(nullptr, 1, true, false);
  // Lavapipe keeps allocations it never frees; left loaded to the end of the process
  // (as the tests keep it), the leak checker of sanitizer builds still sees them as
  // the driver's. Nothing happens where the driver is not installed. Loading it takes
  // about 0.2 s, so analyses that never start Vulkan go without.
  const auto& skip = kelvo::probe::hostOnly();
  if (argc < 2 || std::find(skip.begin(), skip.end(), argv[1]) == skip.end()) {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  }
  if (argc >= 2) {
    for (const auto& command : commands()) {
      if (std::strcmp(command.name, argv[1]) != 0) continue;
      try {
        const int code = command.run(std::vector<std::string>(argv + 2, argv + argc));
        if (code == 2) std::fprintf(stderr, "usage: kelvo-probe %s %s\n", command.name, command.usage);
        return code;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-probe %s: %s\n", command.name, e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "usage: kelvo-probe COMMAND [ARGS]\ncommands:\n");
  for (const auto& command : commands()) {
    std::fprintf(stderr, "  %s %s\n", command.name, command.usage);
  }
  return 2;
}
