// The model installer against a loopback HTTPS server on four small model files:
// intact models kept after hashing, damaged or missing ones downloaded, each failure
// with its text and the models before it kept, models without size and digest taken
// only as placed by hand, cancellation while writing and around the last model's
// placing, and a model's install killed at every change it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiveBytes.h"
#include "common/serviceAddresses.h"
#include "common/sha256.h"
#include "graxpert/gxInstall.h"
#include "graxpert/gxModels.h"
#include "common/temporaryName.h"
#include "installHarness.h"
#include "killedChild.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"
#include "temporaryLookalikes.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using Done = std::vector<std::pair<bool, std::string>>;

using test::namesIn;

class GxInstallTest : public ::testing::Test {
protected:
  GxInstallTest() : install(gxInstall), addresses(testAddresses()) {}

  // Model i is "model i" repeated i + 1 times, served at /model<i>.
  static std::string modelBytes(int i) {
    std::string bytes;
    for (int k = 0; k <= i; ++k) bytes += "model " + std::to_string(i) + ";";
    return bytes;
  }
  ServiceAddresses testAddresses() {
    ServiceAddresses table = serviceAddresses();
    for (int i = 0; i < 4; ++i) {
      const std::string bytes = modelBytes(i);
      const fs::path scratch = work.path() / "sum";
      std::ofstream(scratch, std::ios::binary) << bytes;
      std::string error;
      table.graxpertModels[i] = {install.server.url("/model" + std::to_string(i)), sha256HexFile(scratch, error),
                                 bytes.size()};
      install.replies["/model" + std::to_string(i)] = test::httpReply(200, bytes);
    }
    return table;
  }
  static fs::path modelPath(int i) { return gxModelPath(gxModelAt(i)); }
  static void place(int i, const std::string& bytes) {
    fs::create_directories(modelPath(i).parent_path());
    std::ofstream(modelPath(i), std::ios::binary) << bytes;
  }
  std::vector<std::string> requested() const {
    std::vector<std::string> targets;
    for (const auto& request : install.server.received()) targets.push_back(request.target);
    return targets;
  }

  test::ScopedAppData appData;
  test::TempDir work;
  test::InstallHarness install;
  test::ScopedServiceAddresses addresses;
};

TEST_F(GxInstallTest, IntactModelsAreCheckedNotDownloaded) {
  for (int i = 0; i < 4; ++i) place(i, modelBytes(i));
  EXPECT_TRUE(gxInstalled());
  install.start();
  EXPECT_TRUE(install.done.empty());  // done always comes through "main"
  ASSERT_TRUE(install.finish());
  EXPECT_EQ(install.done, (Done{{true, ""}}));
  EXPECT_EQ(install.progress, (std::vector<std::string>{"Checking background", "Checking denoise",
                                                        "Checking object deconvolution",
                                                        "Checking stellar deconvolution"}));
  EXPECT_TRUE(requested().empty());
}

TEST_F(GxInstallTest, MissingShortAndDamagedModelsAreDownloaded) {
  place(0, modelBytes(0));
  const std::string shortModel = modelBytes(1).substr(1);
  place(1, shortModel);  // one byte short
  std::string damaged = modelBytes(2);
  damaged[0] = 'M';  // right size, wrong digest
  place(2, damaged);
  EXPECT_FALSE(gxInstalled());
  install.start();
  ASSERT_TRUE(install.finish());
  EXPECT_EQ(install.done, (Done{{true, ""}}));
  EXPECT_EQ(requested(), (std::vector<std::string>{"/model1", "/model2", "/model3"}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(test::readBytes(modelPath(i)), modelBytes(i)) << i;
    EXPECT_EQ(namesIn(modelPath(i).parent_path()), std::vector<std::string>{"model.onnx"}) << i;
  }
  EXPECT_TRUE(gxInstalled());
  const std::vector<std::string> denoise{"Checking denoise", "Downloading 'denoise'", "Downloading 'denoise' 100%",
                                         "Verifying denoise", "Checking object deconvolution"};
  const auto at = std::search(install.progress.begin(), install.progress.end(), denoise.begin(), denoise.end());
  EXPECT_NE(at, install.progress.end()) << ::testing::PrintToString(install.progress);
}

TEST_F(GxInstallTest, FailuresStopAtTheirModelWithTheirTexts) {
  const struct {
    std::string name;
    int model;  // the model that fails; those before it install
    test::TestReply reply;
    bool folderAtTarget;
    std::string error;
  } cases[] = {
      {"not found", 1, test::httpReply(404, "gone"), false, "HTTP 404"},
      {"wrong size", 2, test::httpReply(200, modelBytes(2) + "x"), false,
       "downloaded object deconvolution has unexpected size"},
      {"wrong digest", 3, test::httpReply(200, std::string(modelBytes(3).size(), 'z')), false,
       "stellar deconvolution failed SHA-256 verification"},
      {"folder at target", 1, test::httpReply(200, modelBytes(1)), true, "failed to install denoise"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appData.folder() / "graxpert");
    test::InstallHarness attempt(gxInstall);
    ServiceAddresses table = serviceAddresses();
    for (int i = 0; i < 4; ++i) {
      table.graxpertModels[i].url = attempt.server.url("/model" + std::to_string(i));
      attempt.replies["/model" + std::to_string(i)] = test::httpReply(200, modelBytes(i));
    }
    attempt.replies["/model" + std::to_string(c.model)] = c.reply;
    test::ScopedServiceAddresses pointed(table);
    if (c.folderAtTarget) {
      fs::create_directories(modelPath(c.model) / "inside");
    }
    attempt.start();
    ASSERT_TRUE(attempt.finish());
    EXPECT_EQ(attempt.done, (Done{{false, c.error}}));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(gxModelPresent(gxModelAt(i)), i < c.model) << i;
      EXPECT_EQ(gxModelPresence(gxModelAt(i)).get(), i < c.model) << i;  // read again as it ended
      for (const std::string& name : namesIn(modelPath(i).parent_path())) EXPECT_EQ(name, "model.onnx") << i;
    }
    EXPECT_EQ(attempt.server.received().size(), static_cast<size_t>(c.model + 1));
  }
}

TEST_F(GxInstallTest, UnconfiguredModelsAreOnlyTakenAsPlacedByHand) {
  ServiceAddresses table = serviceAddresses();
  for (int i = 0; i < 4; ++i) table.graxpertModels[i] = {install.server.url("/model" + std::to_string(i)),
                                                         std::string(64, '0'), 0};
  test::ScopedServiceAddresses unconfigured(table);
  place(0, modelBytes(0));
  place(1, "");  // an empty file is not a model

  install.start();
  ASSERT_TRUE(install.finish());
  // Every model is looked at; the end names all that are still missing.
  ASSERT_EQ(install.done.size(), 1u);
  EXPECT_FALSE(install.done[0].first);
  EXPECT_NE(install.done[0].second.find("need all four models"), std::string::npos) << install.done[0].second;
  EXPECT_NE(install.done[0].second.find("\nMissing: denoise, object deconvolution, stellar deconvolution."),
            std::string::npos)
      << install.done[0].second;
  EXPECT_TRUE(requested().empty());
  EXPECT_EQ(test::readBytes(modelPath(0)), modelBytes(0));

  for (int i = 1; i < 4; ++i) place(i, modelBytes(i));
  test::InstallHarness again(gxInstall);
  again.start();
  ASSERT_TRUE(again.finish());
  EXPECT_EQ(again.done, (Done{{true, ""}}));
  EXPECT_TRUE(gxInstalled());
}

TEST_F(GxInstallTest, CancelAsTheBodyGoesToBeWrittenLeavesNoPartAndNoDone) {
  // "background" gets the first model's check, then its body to write: cancel then.
  int backgroundPosts = 0;
  install.background.setPostHook([&] {
    if (++backgroundPosts == 2) install.session->cancel();
  });
  install.start();
  ASSERT_TRUE(install.pumpUntil([&] { return backgroundPosts >= 2; }));
  install.pumpUntil([] { return true; });
  EXPECT_EQ(backgroundPosts, 2);
  EXPECT_TRUE(install.done.empty());
  EXPECT_TRUE(namesIn(modelPath(0).parent_path()).empty());
}

// The last model goes in place as the install's last change, claimed for good: a
// cancellation while it is verified (as "Verifying" is posted) keeps it out and the
// install silent; one once it is in place (as the next step is posted) is refused,
// and done reports every model installed.
TEST_F(GxInstallTest, ACancellationOnceTheLastModelIsInPlaceIsRefused) {
  const int verifyingPost = 1, nextStepPost = 2;
  for (const int cancelAt : {verifyingPost, nextStepPost}) {
    SCOPED_TRACE(cancelAt);
    fs::remove_all(appData.folder() / "graxpert");
    test::InstallHarness attempt(gxInstall);
    // Each model's check, then its body to store: the last model's store stays queued.
    ASSERT_TRUE(attempt.startUntilBackgroundPosts(8));
    EXPECT_EQ(attempt.runBackgroundCancellingAt(cancelAt), cancelAt);
    const bool placed = cancelAt == nextStepPost;
    if (placed) {
      ASSERT_TRUE(attempt.finish());
    }
    EXPECT_EQ(attempt.done, (placed ? Done{{true, ""}} : Done{}));
    EXPECT_EQ(gxModelPresent(gxModelAt(3)), placed);
    EXPECT_EQ(gxModelPresence(gxModelAt(3)).get(), placed);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::readBytes(modelPath(i)), modelBytes(i)) << i;
  }
}

// A model's install killed at every change it makes to the disk (its temporary, the
// write, the rename over the old model), over no model and over a damaged one: the
// model's path holds the old file or the new one whole, the next read of the model
// clears what the kill left in its folder, and the next install puts every model in
// place intact. A user's files named like temporaries stay.
TEST_F(GxInstallTest, AModelInstallKilledAtEveryChangeIsCompletedByTheNext) {
  std::string damaged = modelBytes(0);
  damaged[0] = 'M';  // right size, wrong digest
  const fs::path folder = modelPath(0).parent_path();
  const auto& lookalikes = test::temporaryLookalikes();
  for (const bool overDamaged : {false, true}) {
    SCOPED_TRACE(overDamaged);
    int kills = 0, torn = 0, leftBehind = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      fs::remove_all(appData.folder() / "graxpert");
      fs::create_directories(folder);
      test::plantLookalikes(folder);
      if (overDamaged) place(0, damaged);
      test::ChildEnd end;
      {
        test::InstallHarness killed(gxInstall);
        ASSERT_TRUE(killed.startUntilBackgroundPosts(2));  // the model's check, then its body to store
        end = test::runKilledAtChange(n, [&] { killed.background.pump(); });
      }
      ASSERT_NE(end, test::ChildEnd::failed);
      // As the next start finds it: the old file or the new one whole, nothing beside.
      if (gxModelPresent(gxModelAt(0))) {
        const std::string bytes = test::readBytes(modelPath(0));
        torn += bytes != modelBytes(0) && !(overDamaged && bytes == damaged);
      }
      for (const std::string& name : namesIn(folder)) {
        if (name != "model.onnx" && std::find(lookalikes.begin(), lookalikes.end(), name) == lookalikes.end()) {
          ++leftBehind;
        }
      }
      test::InstallHarness next(gxInstall);
      next.start();
      ASSERT_TRUE(next.finish());
      EXPECT_EQ(next.done, (Done{{true, ""}}));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(test::readBytes(modelPath(i)), modelBytes(i)) << i;
      EXPECT_EQ(namesIn(folder).size(), lookalikes.size() + 1);
      EXPECT_TRUE(test::lostLookalikes(folder).empty());
      if (end == test::ChildEnd::finished) break;
      ++kills;
    }
    std::printf("[ rehearsal ] model over %s: %d kills; torn model %d, files left behind %d\n",
                overDamaged ? "a damaged one" : "none", kills, torn, leftBehind);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(leftBehind, 0);
  }
}

TEST_F(GxInstallTest, WithoutDataFolderFails) {
  test::ScopedNoAppData noData;
  ASSERT_TRUE(appDataDir().empty());
  EXPECT_FALSE(gxInstalled());
  install.start();
  ASSERT_TRUE(install.pumpUntil());
  EXPECT_EQ(install.done, (Done{{false, "application data folder is unavailable"}}));
  EXPECT_TRUE(install.server.received().empty());
}

}  // namespace
}  // namespace kelvo
