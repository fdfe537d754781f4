// kelvo-flows: writes the flows that ship with the program at build time. Usage:
//   kelvo-flows OUTPUT_DIR NAME.kelvoflow.json...
// reads each flow document from its JSON text (kept in the repository for review) and
// writes it as the BSON file NAME.kelvoflow into OUTPUT_DIR. Exits 1 with one
// "[flows]" line on standard error when a file cannot be read or written, 2 for wrong
// arguments.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/jsonFile.h"
#include "common/log.h"
#include "project/documentFile.h"

int main(int argc, char** argv) {
  kelvo::log_file::global().open(nullptr, 1, true, false);  // errors only
  if (argc < 3) {
    std::fprintf(stderr, "[flows] usage: %s OUTPUT_DIR NAME.kelvoflow.json...\n", argc > 0 ? argv[0] : "kelvo-flows");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path source = argv[i];
    kelvo::json::value flow;
    std::string error;
    if (!kelvo::parseJsonFile(source.string(), kelvo::userFileLimits(kelvo::kMaxDocumentBytes), flow, &error)) {
      std::fprintf(stderr, "[flows] %s: %s\n", source.c_str(), error.c_str());
      return 1;
    }
    const std::filesystem::path target = dir / source.stem();  // "X.kelvoflow.json" -> "X.kelvoflow"
    if (!flow.to_bson_file(target.string())) {
      std::fprintf(stderr, "[flows] failed to write '%s'\n", target.c_str());
      return 1;
    }
  }
  return 0;
}
