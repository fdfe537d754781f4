// Built into every test binary: application data (appDataDir) goes to a temporary
// folder for the whole run, never into the user's home.
#include <stdlib.h>

#include "testData.h"

namespace kelvo::test {
namespace {

class IsolatedDataHome {
public:
  IsolatedDataHome() { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }

private:
  TempDir dir_;
};

const IsolatedDataHome isolatedDataHome;

}  // namespace
}  // namespace kelvo::test
