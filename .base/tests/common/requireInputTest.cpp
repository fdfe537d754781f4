// The rule behind every test that needs an outside input: under CI a missing input
// fails; elsewhere it skips (the skip itself cannot be checked from inside a test
// that must pass).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "requireInput.h"

namespace kelvo {
namespace {

// Sets CI for a scope and puts the previous value back.
class CiVariable {
public:
  explicit CiVariable(const char* value) {
    if (const char* old = std::getenv("CI")) previous_ = old;
    if (value) ::setenv("CI", value, 1);
    else ::unsetenv("CI");
  }
  ~CiVariable() {
    if (previous_) ::setenv("CI", previous_->c_str(), 1);
    else ::unsetenv("CI");
  }

private:
  std::optional<std::string> previous_;
};

void needsAMissingFixture() { REQUIRE_INPUT(false, "sample" << ".fits missing"); }

TEST(RequireInputTest, MissingInputsFailUnderCi) {
  {
    const CiVariable ci("true");
    EXPECT_TRUE(test::inputsRequired());
    EXPECT_FATAL_FAILURE(needsAMissingFixture(), "sample.fits missing (required under CI)");
    EXPECT_NONFATAL_FAILURE(test::inputAvailable(false, "tiffcp"), "tiffcp missing under CI");
    EXPECT_TRUE(test::inputAvailable(true, "tiffcp"));
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", "false", "1"}) {
    const CiVariable ci(value);
    EXPECT_FALSE(test::inputsRequired()) << (value ? value : "unset");
    EXPECT_FALSE(test::inputAvailable(false, "tiffcp"));
  }
}

}  // namespace
}  // namespace kelvo
