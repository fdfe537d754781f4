// The temporaries' names: what the maker makes the recogniser reads back, with its
// writer's process id, whatever the file is called; a user's file that merely looks
// like a temporary, and every near miss of the form, is no temporary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temporaryName.h"
#include "temporaryLookalikes.h"

namespace kelvo {
namespace {

TEST(TemporaryNameTest, TheRecogniserReadsBackWhatTheMakerMakes) {
  const struct {
    std::string fileName;
    pid_t writer;
    std::string name;  // as made
  } cases[] = {
      {"m31.kelvoproj", 1234, "m31.kelvoproj.kelvo-1234-ab12cd34.tmp"},
      {"a", 1, "a.kelvo-1-ab12cd34.tmp"},
      {"x.kelvo-5-zzzzzzzz.tmp", 2147483647, "x.kelvo-5-zzzzzzzz.tmp.kelvo-2147483647-ab12cd34.tmp"},
      {".hidden", 77, ".hidden.kelvo-77-ab12cd34.tmp"},
      {std::string(250, 'n'), 32768, std::string(200, 'n') + ".kelvo-32768-ab12cd34.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(temporaryName(c.fileName, c.writer, "ab12cd34"), c.name);
    EXPECT_EQ(temporaryWriter(c.name), c.writer);
  }
}

TEST(TemporaryNameTest, NamesTheMakerCannotMakeAreNoTemporaries) {
  for (const std::string& name : test::temporaryLookalikes()) EXPECT_EQ(temporaryWriter(name), 0) << name;
  std::string longStem(201, 'n');
  longStem += ".kelvo-5-ab12cd34.tmp";
  const std::vector<std::string> nearMisses{longStem,
                                            "a.kelvo-0-ab12cd34.tmp",
                                            "a.kelvo--ab12cd34.tmp",
                                            "a.kelvo-2147483648-ab12cd34.tmp",
                                            "a.kelvo-12-ab12cd3-.tmp",
                                            "a.kelvo-12-ab12cd34tmp",
                                            "kelvo-12-ab12cd34.tmp",
                                            ".tmp",
                                            ""};
  for (const std::string& name : nearMisses) EXPECT_EQ(temporaryWriter(name), 0) << name;
}

}  // namespace
}  // namespace kelvo
