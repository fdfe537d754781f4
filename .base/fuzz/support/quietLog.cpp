// Linked into every fuzz target: the readers log a line per file, which at millions
// of inputs would drown libFuzzer's own output.
#include "common/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvo::log_file::global().open(nullptr, 0, false, false);
  return 0;
}
