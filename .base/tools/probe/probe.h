#pragma once
// kelvo-probe subcommands: each file registers one analysis that prints JSON.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::probe {

struct Command {
  const char* name;
  const char* usage;  // arguments, e.g. "FILE X Y"
  // Returns the process exit code, 2 for wrong arguments (the usage is then printed
  // for it); prints its JSON result on standard output.
  int (*run)(const std::vector<std::string>& args);
};

// Called from a static initialiser in each subcommand's file.
bool registerCommand(const Command& command);
// Marks a registered subcommand that never starts Vulkan, so that the process does not
// load the driver for it; also from a static initialiser.
bool registerHostOnly(const char* name);

// JSON values on standard output: a finite number with `digits` significant digits
// ("%.9g" by default, 17 for a double that must read back exactly), anything else as
// null (JSON has no NaN or infinity); a string quoted, with quotes, backslashes and
// control characters escaped.
void printJsonNumber(double value, int digits = 9);
void printJsonString(const std::string& text);
// Object members "name": number, separated by ", ", the numbers as printJsonNumber
// prints them.
void printJsonNumbers(std::initializer_list<std::pair<const char*, double>> members,
                      int digits = 9);

}  // namespace kelvo::probe
