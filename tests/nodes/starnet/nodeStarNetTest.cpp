// The StarNet node against a fake tool: the command line and working folder, the
// scaling into [0, 1] and back, the tool's failures, the disk cache per domain, the
// private temporary folder, and cancelling by an input change or the switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/contentHash.h"
#include "common/httpClient.h"
#include "common/json.h"
#include "common/resultVersion.h"
#include "logCapture.h"
#include "nodes/starnet/starnetSplit.h"
#include "python.h"
#include "requireInput.h"
#include "resultVersionEdit.h"
#include "shownButton.h"
#include "starnet/starnetInstall.h"
#include "starnetTestBench.h"
#include "testData.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/operationButton.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 8;
constexpr uint64_t kHash = 0x1234abcd5678ef01ull;

std::vector<float> ramp(float brightest) {
  std::vector<float> rgba(kSize * kSize * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 1.0f : brightest * static_cast<float>(i % 97) / 96;
  return rgba;
}

class NodeStarNetTest : public test::StarNetTest {
protected:
  // A node whose Apply runs a tool that sleeps until killed.
  std::unique_ptr<NodeStarNet> startSleepingRun(ImageDomain domain) {
    behave("sleep");
    auto node = makeNode();
    node->input(0).frame = frameOf(kSize, kSize, ramp(0.5f), kHash, domain);
    press(*node);
    waitStarted();
    return node;
  }
};

TEST_F(NodeStarNetTest, RunsTheToolInItsFolderAndPublishesBothOutputs) {
  struct Case {
    ImageDomain domain;
    size_t arguments;
  };
  for (const Case c : {Case{ImageDomain::linear, 7}, Case{ImageDomain::nonlinear, 6}}) {
    SCOPED_TRACE(static_cast<int>(c.domain));
    test::LogCapture log;
    auto node = makeNode();
    const std::vector<float> pixels = ramp(0.75f);
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, c.domain);
    node->evaluate();
    EXPECT_EQ(node->viewportStatus(), "Needs Apply");
    EXPECT_EQ(test::shown(node->button()).idleLabel, "Apply*");
    applyAndWait(*node);

    const std::vector<std::string> call = lastCall();
    ASSERT_EQ(call.size(), c.arguments + 1);
    EXPECT_EQ(fs::path(call[0]), toolFolder());
    EXPECT_EQ(call[1], "--input");
    EXPECT_EQ(fs::path(call[2]).filename(), "in.fit");
    EXPECT_EQ(call[3], "--output");
    EXPECT_EQ(fs::path(call[4]).filename(), "starless.fit");
    EXPECT_EQ(call[5], "--mask");
    EXPECT_EQ(fs::path(call[6]).filename(), "stars.fit");
    if (c.arguments == 7) {
      EXPECT_EQ(call[7], "--linear");
    }

    const uint64_t h = hashMix(kHash, static_cast<uint64_t>(c.domain));
    for (int output = 0; output < 2; ++output) {
      const Frame& frame = node->output(output).frame;
      EXPECT_EQ(frame.hash, hashMix(h, static_cast<uint64_t>(output + 1)));
      EXPECT_EQ(frame.domain, c.domain);
      EXPECT_FALSE(frame.image);  // made on demand
      const std::vector<float> out = outputPixels(*node, output);
      ASSERT_EQ(out.size(), pixels.size());
      for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], pixels[i], 1e-6) << i;
    }
    EXPECT_EQ(node->viewportStatus(), "");
    EXPECT_EQ(test::shown(node->button()).idleLabel, "Apply");
    EXPECT_EQ(log.count("[starnet] Backend: CPU"), 1);
    EXPECT_EQ(log.count("[starnet] StarNet2 fake"), 0);
    EXPECT_EQ(log.count("[starnet] loading weights"), 0);
    EXPECT_EQ(log.count("[starnet] split ready in"), 1);
  }
}

TEST_F(NodeStarNetTest, ScalesTheToolsInputByItsPeakAndTheOutputsBack) {
  REQUIRE_INPUT(test::pythonHas({"astropy", "numpy"}), "astropy");
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float brightest;
    float peak;
  };
  for (const Case c : {Case{0.5f, 1.0f}, Case{4.0f, 4.0f}}) {
    SCOPED_TRACE(c.brightest);
    auto node = makeNode();
    std::vector<float> pixels = ramp(c.brightest);
    pixels[0] = std::nanf("");
    pixels[5] = kInf;
    pixels[10] = -kInf;
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
    applyAndWait(*node);
    ASSERT_TRUE(node->errorText().empty()) << node->errorText();

    std::vector<float> expected = pixels;  // what the tool is given
    for (size_t i = 0; i < expected.size(); ++i) {
      expected[i] = i % 4 == 3 ? 1.0f : (std::isfinite(pixels[i]) ? std::clamp(pixels[i] / c.peak, 0.0f, 1.0f) : 0.0f);
    }
    const fs::path data = toolFolder() / "data.f32";
    test::runPython(KELVO_SOURCE_DIR "/tests/fileIO/astropy_readback.py",
                    {(toolFolder() / "last-input.fit").string(), data.string()});
    std::ifstream in(data, std::ios::binary);
    std::vector<float> planes(3 * kSize * kSize);
    in.read(reinterpret_cast<char*>(planes.data()), static_cast<std::streamsize>(planes.size() * sizeof(float)));
    ASSERT_TRUE(in);
    for (int channel = 0; channel < 3; ++channel) {
      std::vector<float> want, got(planes.begin() + channel * kSize * kSize,
                                   planes.begin() + (channel + 1) * kSize * kSize);
      for (size_t i = static_cast<size_t>(channel); i < expected.size(); i += 4) want.push_back(expected[i]);
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6) << channel << " " << i;
    }

    const std::vector<float> out = outputPixels(*node, 0);
    ASSERT_EQ(out.size(), pixels.size());
    for (size_t i = 0; i < out.size(); i += 4) {
      for (size_t k = 0; k < 3; ++k) ASSERT_NEAR(out[i + k], expected[i + k] * c.peak, 1e-5) << i + k;
    }
  }
}

// A failed run has no result: neither output shows a picture (nothing to export), the
// node is off and its status is the failure, on one line.
TEST_F(NodeStarNetTest, AFailureSwitchesTheNodeOffWithoutAResult) {
  struct Case {
    const char* behaviour;
    std::string message;
    int backendLines;
  };
  const Case cases[] = {
      {"exit 3", "StarNet exited with code 3", 0},
      {"noise", std::string(500, 'b'), 0},
      {"omit", "StarNet produced no output", 1},
      {"size", "StarNet output size does not match input", 1},
      {"written 5", "StarNet2 fake; Backend: CPU; loading weights", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    test::LogCapture log;
    behave(c.behaviour);
    auto node = makeNode();
    node->input(0).frame = frameOf(kSize, kSize, ramp(0.5f), kHash, ImageDomain::nonlinear);
    press(*node);
    waitIdle(*node);
    EXPECT_EQ(node->errorText(), c.message);
    EXPECT_FALSE(node->enabled);
    EXPECT_FALSE(node->card()->toggleOn);
    EXPECT_TRUE(test::shown(node->button()).hidden);
    EXPECT_EQ(node->viewportStatus(), c.message);
    for (int output = 0; output < 2; ++output) {
      EXPECT_EQ(node->output(output).frame.hash, 0u) << output;
      EXPECT_FALSE(node->output(output).frame.image) << output;
    }
    EXPECT_EQ(log.count("[starnet] Backend:"), c.backendLines);
    EXPECT_EQ(log.count("<ERROR> [starnet] "), 1);

    node->evaluate();  // stays off, without a result
    EXPECT_EQ(node->output(0).frame.hash, 0u);
    EXPECT_EQ(node->viewportStatus(), c.message);
    node->card()->onToggle(true);
    EXPECT_TRUE(node->enabled);
    EXPECT_EQ(node->viewportStatus(), "Needs Apply");
    node->card()->onToggle(false);
    node->evaluate();  // off without a failure: passes its input
    EXPECT_EQ(node->output(0).frame.hash, kHash);
  }
}

TEST_F(NodeStarNetTest, ASplitInAProjectIsRestoredWithoutTheTool) {
  test::TempDir cache;
  const std::vector<float> pixels = ramp(2.0f);
  {
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
    applyAndWait(*node);
  }
  const fs::path variant = cache.path() / "linear";
  ASSERT_EQ(runs(), 1);
  EXPECT_FALSE(fs::exists(variant / "in.fit"));
  EXPECT_FALSE(fs::exists(variant / "split.json.tmp"));
  json::value meta;
  ASSERT_TRUE(meta.from_json_file((variant / "split.json").string()));
  std::vector<std::string> keys;
  for (const auto& member : meta.object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "frame", "width", "height", "peak", "version"}));
  EXPECT_EQ(meta("frame").as_string(), "1234abcd5678ef01");
  EXPECT_DOUBLE_EQ(meta("peak").as_double(), 2.0);

  {
    test::LogCapture log;
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
    node->input(0).frame.scale = ValueScale::Camera;
    node->evaluate();
    EXPECT_TRUE(node->running());
    waitIdle(*node);
    node->evaluate();
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(log.count("[starnet] split ready (cached) in"), 1);
    // Both halves keep the units, and so the value scale, of the frame they split.
    EXPECT_EQ(node->output(0).frame.scale, ValueScale::Camera);
    EXPECT_EQ(node->output(1).frame.scale, ValueScale::Camera);
    const std::vector<float> out = outputPixels(*node, 1);
    ASSERT_EQ(out.size(), pixels.size());
    for (size_t i = 0; i < out.size(); ++i) {
      if (i % 4 != 3) {
        ASSERT_NEAR(out[i], pixels[i], 1e-5) << i;
      }
    }
  }

  // A record of another frame, peak or size is a miss, and the input is not probed again.
  const std::string original = meta.to_string();
  struct Case {
    const char* key;
    json::value value;
  };
  for (const Case& c : {Case{"frame", "1234abcd5678ef02"}, Case{"peak", 0.5}, Case{"width", kSize + 1}}) {
    SCOPED_TRACE(c.key);
    json::value changed = meta;
    changed(c.key) = c.value;
    ASSERT_TRUE(changed.to_json_file((variant / "split.json").string()));
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
    node->evaluate();
    EXPECT_FALSE(node->running());
    EXPECT_EQ(node->output(0).frame.hash, kHash);  // the source, until Apply
    ASSERT_TRUE(meta.to_json_file((variant / "split.json").string()));
    node->evaluate();
    EXPECT_FALSE(node->running());
  }
  EXPECT_EQ(runs(), 1);
}

// A split of this version is restored without the tool; one of another version is a
// miss that names why and asks for Apply, which runs the tool again. Splits written
// before versions were kept are this version's: the split has not changed since.
TEST_F(NodeStarNetTest, ASplitOfAnotherVersionAsksForApply) {
  test::TempDir cache;
  const std::vector<float> pixels = ramp(2.0f);
  {
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
    applyAndWait(*node);
  }
  const fs::path meta = cache.path() / "linear" / "split.json";
  json::value written;
  ASSERT_TRUE(written.from_json_file(meta.string()));
  for (const test::VersionCase& c : test::versionCases(starnet::kSplitResults)) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::withResultVersion(written, c.version).to_json_file(meta.string()));
    const int before = runs();
    test::LogCapture log;
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::linear);
    node->evaluate();
    waitIdle(*node);
    node->evaluate();
    EXPECT_EQ(log.count("[starnet] cache not restored: "), c.why ? 1 : 0) << log.text();
    if (c.why) {
      EXPECT_EQ(log.count(std::string("[starnet] cache not restored: ") + c.why), 1) << log.text();
    }
    EXPECT_EQ(log.count("[starnet] split ready (cached)"), c.why ? 0 : 1) << log.text();
    EXPECT_EQ(test::shown(node->button()).idleLabel, c.why ? "Apply*" : "Apply");
    EXPECT_EQ(node->viewportStatus(), c.why ? "Needs Apply" : "");
    applyAndWait(*node);
    EXPECT_EQ(runs(), before + (c.why ? 1 : 0));
    EXPECT_EQ(test::shown(node->button()).idleLabel, "Apply");
    if (!c.why) continue;
    // Made again, by this version.
    json::value rewritten;
    ASSERT_TRUE(rewritten.from_json_file(meta.string()));
    EXPECT_EQ(rewritten(kResultVersionKey).as_int(), starnet::kSplitResults.current);
  }
}

// A run that does not end with a split (the tool fails before or after writing its
// outputs, or is cancelled) leaves nothing in the project's cache: no scratch input,
// no outputs, and no record of the input split before beside outputs that are not its.
TEST_F(NodeStarNetTest, ARunThatDoesNotFinishLeavesNothingInTheCache) {
  struct Case {
    const char* behaviour;
    bool cancel;
  };
  for (const Case& c : {Case{"exit 3", false}, Case{"written 1", false}, Case{"sleep", true}}) {
    SCOPED_TRACE(c.behaviour);
    test::TempDir cache;
    const std::vector<float> before = ramp(0.5f);
    behave("");
    {
      auto node = makeNode(cache.path());
      node->input(0).frame = frameOf(kSize, kSize, before, kHash, ImageDomain::linear);
      applyAndWait(*node);
      ASSERT_TRUE(node->splitHeld());
    }
    behave(c.behaviour);
    fs::remove(toolFolder() / "started");
    {
      auto node = makeNode(cache.path());
      node->input(0).frame = frameOf(kSize, kSize, ramp(0.25f), kHash + 1, ImageDomain::linear);
      press(*node);
      if (c.cancel) {
        waitStarted();
        node->cancel();
      }
      waitIdle(*node);
      EXPECT_FALSE(node->splitHeld());
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
      if (!entry.is_directory()) left.push_back(fs::relative(entry.path(), cache.path()).string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});

    // The input split before asks for Apply instead of taking the other run's outputs.
    behave("");
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, before, kHash, ImageDomain::linear);
    node->evaluate();
    waitIdle(*node);
    node->evaluate();
    EXPECT_FALSE(node->splitHeld());
    EXPECT_EQ(node->viewportStatus(), "Needs Apply");
  }
}

// What runs killed with the program left (a scratch input, outputs without their
// record, a record's temporary) goes when a node takes the folder; a split and its
// record stay.
TEST_F(NodeStarNetTest, AKilledRunsFilesGoWhenTheFolderIsTaken) {
  test::TempDir cache;
  const std::vector<float> pixels = ramp(0.5f);
  {
    auto node = makeNode(cache.path());
    node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::nonlinear);
    applyAndWait(*node);
  }
  const fs::path killed = cache.path() / "linear", kept = cache.path() / "nonlinear";
  fs::create_directories(killed);
  for (const char* name : {"in.fit", "starless.fit", "stars.fit", "split.json.tmp"}) {
    std::ofstream(killed / name) << "torn";
  }
  std::ofstream(kept / "in.fit") << "torn";

  auto node = makeNode(cache.path());
  EXPECT_TRUE(fs::is_empty(killed));
  EXPECT_FALSE(fs::exists(kept / "in.fit"));
  node->input(0).frame = frameOf(kSize, kSize, pixels, kHash, ImageDomain::nonlinear);
  node->evaluate();
  waitIdle(*node);
  node->evaluate();
  EXPECT_TRUE(node->splitHeld());
  EXPECT_EQ(runs(), 1);
}

// A node taking a folder while a run is still going there (the project opened by
// another instance of the program) leaves that run its input and outputs, and it ends
// with its split; what a killed run left in the other domain's folder goes.
TEST_F(NodeStarNetTest, ARunStillGoingKeepsItsFilesWhenAnotherNodeTakesTheFolder) {
  test::TempDir cache;
  const fs::path live = cache.path() / "linear", killed = cache.path() / "nonlinear";
  ASSERT_EQ(::mkfifo((toolFolder() / "go").c_str(), 0600), 0);
  behave("hold");
  auto running = makeNode(cache.path());
  running->input(0).frame = frameOf(kSize, kSize, ramp(0.5f), kHash, ImageDomain::linear);
  press(*running);
  waitStarted();
  fs::create_directories(killed);
  for (const char* name : {"in.fit", "starless.fit", "stars.fit", "split.json.tmp"}) {
    std::ofstream(killed / name) << "torn";
  }

  auto other = makeNode(cache.path());
  EXPECT_TRUE(fs::exists(live / "in.fit"));
  EXPECT_TRUE(fs::is_empty(killed));

  std::ofstream(toolFolder() / "go");  // no write: the tool may have closed the pipe
  waitIdle(*running);
  running->evaluate();
  EXPECT_EQ(running->errorText(), "");
  EXPECT_TRUE(running->splitHeld());
  EXPECT_FALSE(fs::exists(live / "in.fit"));
}

TEST_F(NodeStarNetTest, WithoutACacheTheJobWorksInAPrivateFolderItRemoves) {
  auto node = startSleepingRun(ImageDomain::linear);
  const std::vector<std::string> call = lastCall();
  ASSERT_GE(call.size(), 3u);
  const fs::path work = fs::path(call[2]).parent_path();
  EXPECT_EQ(work.filename().string().rfind("kelvo-starnet-", 0), 0u) << work;
  struct stat info{};
  ASSERT_EQ(::stat(work.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  behave("");
  node->cancel();
  waitIdle(*node);
  EXPECT_FALSE(fs::exists(work));
  node->evaluate();  // the aborted input is not probed
  EXPECT_FALSE(node->running());

  applyAndWait(*node);
  EXPECT_TRUE(node->errorText().empty()) << node->errorText();
  EXPECT_FALSE(fs::exists(fs::path(lastCall()[2]).parent_path()));
  EXPECT_TRUE(node->splitHeld());
}

TEST_F(NodeStarNetTest, AnInputChangeCancelsTheRunAndDropsItsResult) {
  auto node = startSleepingRun(ImageDomain::linear);
  EXPECT_EQ(node->viewportStatus(), "Running");
  EXPECT_EQ(node->output(1).frame.hash, kHash);  // the source meanwhile

  node->input(0).frame = frameOf(kSize, kSize, ramp(0.25f), kHash + 1, ImageDomain::linear);
  node->evaluate();
  EXPECT_FALSE(node->running());
  EXPECT_NE(node->ticket(), 0u);
  EXPECT_EQ(node->viewportStatus(), "Cancelling");
  EXPECT_TRUE(test::shown(node->button()).cancelling);
  EXPECT_EQ(test::shown(node->button()).status, "Cancelling");
  waitIdle(*node);
  EXPECT_FALSE(node->splitHeld());
  EXPECT_TRUE(node->errorText().empty());
  EXPECT_TRUE(node->enabled);
  EXPECT_EQ(operations.active(), nullptr);
  node->evaluate();
  EXPECT_EQ(node->output(0).frame.hash, kHash + 1);
  EXPECT_EQ(node->viewportStatus(), "Needs Apply");
}

TEST_F(NodeStarNetTest, SwitchingOffMidRunPassesTheInput) {
  auto node = startSleepingRun(ImageDomain::nonlinear);
  node->card()->onToggle(false);
  node->evaluate();
  EXPECT_EQ(node->output(0).frame.hash, kHash);
  EXPECT_TRUE(node->output(0).frame.image);
  EXPECT_EQ(node->output(1).frame.hash, 0u);
  EXPECT_EQ(node->output(1).domains, ImageDomain::either);
  waitIdle(*node);
  EXPECT_FALSE(node->splitHeld());
  EXPECT_EQ(node->viewportStatus(), "");
}

// Whether the tool is installed is read when an install ends, never at a frame: the
// card follows a finished install at once and leaves the disk alone in between.
TEST_F(NodeStarNetTest, TheCardFollowsAFinishedInstallAtOnce) {
  const fs::path tool = starnetExePath();
  const fs::path away = tool.string() + ".away";
  fs::rename(tool, away);
  starnetPresence().refresh();  // as read at start, without the tool
  auto node = makeNode();
  node->input(0).frame = frameOf(kSize, kSize, ramp(0.5f), kHash, ImageDomain::linear);
  node->evaluate();
  EXPECT_EQ(node->viewportStatus(), "Install StarNet");
  EXPECT_FALSE(test::shown(node->button()).actionButton->enabled);

  fs::rename(away, tool);  // behind the state's back: frames do not look
  EXPECT_EQ(node->viewportStatus(), "Install StarNet");
  EXPECT_FALSE(test::shown(node->button()).actionButton->enabled);

  HttpClient client(main);
  std::vector<bool> done;
  starnetInstall(client, main, background, {}, [&](bool ok, const std::string&) { done.push_back(ok); }, nullptr);
  ASSERT_EQ(done, std::vector<bool>{true});  // found in place: done before returning
  EXPECT_EQ(node->viewportStatus(), "Needs Apply");
  EXPECT_TRUE(test::shown(node->button()).actionButton->enabled);
}

TEST_F(NodeStarNetTest, SettingsAreAnEmptyObject) {
  auto node = makeNode();
  EXPECT_EQ(node->writeSettings(), json::value(json::type::object));
  node->readSettings(json::value(json::type::object));
  try {
    node->readSettings(json::value());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "StarNet settings must be an object");
  }
}

TEST(StarNetSplit, DomainsAndToolOutput) {
  EXPECT_STREQ(starnet::domainName(1), "linear");
  EXPECT_STREQ(starnet::domainName(2), "nonlinear");
  for (int domain : {0, 3}) {
    try {
      starnet::domainName(domain);
      ADD_FAILURE() << domain;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "StarNet image domain is unresolved");
    }
  }
  EXPECT_EQ(starnet::toolLogLines("a Backend: GPU\rAutomatic selection: x\nnothing\r\nCPU fallback on\n"),
            (std::vector<std::string>{"a Backend: GPU", "Automatic selection: x", "CPU fallback on"}));
}

// The tool's output as the failure's text: its lines, trimmed, on one line (a status
// note draws one line), without control characters, at most its last 500 bytes cut
// between characters.
TEST(StarNetSplit, ExitTextIsTheOutputOnOneLine) {
  struct Case {
    std::string output;
    std::string text;
  };
  const std::string fits(498, 'x'), over(499, 'x');
  const Case cases[] = {
      {"\r\n", "StarNet exited with code 3"},
      {"oops\r\n\n", "oops"},
      {"loading\r\nBackend: CPU\n\nerror: no model  \n", "loading; Backend: CPU; error: no model"},
      {"50%\r100%\rdone", "50%; 100%; done"},
      {" \x1b[31mfailed\x1b[0m\tbadly", "[31mfailed [0m badly"},
      {"\xc3\xa9" + fits, "\xc3\xa9" + fits},
      {"\xc3\xa9" + over, over},
  };
  for (const Case& c : cases) EXPECT_EQ(starnet::exitText(c.output, 3), c.text) << c.output;
}

}  // namespace
}  // namespace kelvo
