// Entry point. The window layer and the application shell are not built yet:
// until they are, kelvo says so instead of pretending to open anything.
#include <cstdio>

#include "common/log.h"
#include "common/threadName.h"

int main(int argc, char** argv) {
  kelvo::setThreadName("main");
  kelvo::log_file::global().open("Kelvo.log", 3, true, true);
  kelvo::log_file::global().message("[main] kelvo started with %d argument(s)", argc - 1);
  (void)argv;
  std::fprintf(stderr,
               "kelvo: the application window is not built yet; "
               "use kelvo-probe for the analyses that exist.\n");
  return 2;
}
