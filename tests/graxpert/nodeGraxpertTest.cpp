// The GraXpert node base with a test node on the identity model: Apply and Apply*
// against the held result's settings, the record restored by a new node and every
// miss named, a refused image, a failed run, coalesced progress, and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "gpu/gpuService.h"
#include "gpu/hostImage.h"
#include "gpu/image.h"
#include "graxpert/gxCacheRecord.h"
#include "graxpert/gxModels.h"
#include "graxpert/gxRuntime.h"
#include "gxNodeBench.h"
#include "gxTestSupport.h"
#include "logCapture.h"
#include "resultVersionEdit.h"
#include "shownButton.h"
#include "testData.h"
#include "ui/controls/operationButton.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// What the test node's run does besides running the model: counts runs, may fail,
// reports progress in steps, and may wait at a gate the test opens.
struct Script {
  // This is atomic because the run executes off the test's thread while the test reads the count.
  std::atomic<int> runs{0};
  // When this is non-empty the run throws it after passing the gate.
  std::string failure;
  int progressSteps = 0;
  std::mutex mutex;
  std::condition_variable changed;
  // The gate is open by default, so runs pass straight through; a test closes it before pressing
  // Apply.
  bool gateOpen = true;
  bool waiting = false;

  // This blocks the run until open(). Because waiting is set under the mutex, seeing it true means
  // the run has already read its input and reported its progress.
  void wait() {
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [this] { return gateOpen; });
    waiting = false;
  }
  // The notify is made under the lock, so a run that is about to wait cannot miss the gate
  // opening.
  void open() {
    std::lock_guard lock(mutex);
    gateOpen = true;
    changed.notify_all();
  }
  bool isWaiting() {
    std::lock_guard lock(mutex);
    return waiting;
  }
};

// A GraXpert node with one number setting whose run passes the image through the
// identity model installed as the denoise model.
class TestGxNode : public NodeGraxpert {
public:
  using NodeGraxpert::NodeGraxpert;

  // This name appears in the log lines the tests count, as in "restored cache GraXpert Test".
  const char* typeName() const override { return "GraXpert Test"; }
  const char* typeId() const override { return "graxpert-test"; }
  // The single setting "amount" is what separates Apply from Apply*.
  json::value writeSettings() const override {
    json::value settings(json::type::object);
    settings("amount") = static_cast<double>(amount);
    return settings;
  }
  void readSettings(const json::value& settings) override { amount = gxSettingNumber(settings, "amount"); }
  gxModelId modelId() const override { return gxModelId::denoise; }
  bool runnable() const override { return true; }
  // The run captures the shared Script by value. It reads the input back as 4 floats per pixel,
  // reports progressSteps + 1 fractions from 0 to 1, waits at the gate, then may throw. Otherwise
  // it feeds the pixels to the identity model as rows of width*4 floats: for 300x200 the shape is
  // {1, 1, 200, 1200}, with 240000 floats, so the output equals the input pixels.
  RunFn makeRun() const override {
    return [this, script = script](const ImageRef& input, std::vector<float>& output, const std::atomic<bool>& cancel,
                                   const std::function<void(float)>& progress) {
      ++script->runs;
      const int width = input->width(), height = input->height();
      std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
      readbackImage(*input, pixels);
      for (int i = 0; i <= script->progressSteps; ++i) progress(static_cast<float>(i) / script->progressSteps);
      script->wait();
      if (!script->failure.empty()) throw std::runtime_error(script->failure);
      gxRun(gxModelPath(gxModelId::denoise).string(), pixels, {1, 1, height, width * 4}, output, &cancel);
    };
  }
  void setAmount(float value) {
    amount = value;
    touch();
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  float amount = 1;
};

// The Apply label is drawn in the accent color when the result is not fresh.
bool accent(TestGxNode& node) { return test::shown(node.button()).actionButton->textColor.x != ui::kControlText.x; }

class NodeGraxpertTest : public test::GxNodeTest {
protected:
  // The identity model is installed at the denoise path, which is the path the run reads through
  // gxModelPath.
  NodeGraxpertTest() { installModel(gxModelId::denoise, "identity"); }

  // Each node gets a noisy 300x200 frame with hash 11 in camera units by default, and is evaluated
  // once, so its output already reflects that input.
  std::unique_ptr<TestGxNode> node(const fs::path& cache = {}, int width = 300, int height = 200,
                                   uint64_t hash = 11) {
    auto made = makeNode<TestGxNode>(cache);
    made->input(0).frame = frameOf(width, height, test::noisyRgba(width, height, 4), hash);
    made->input(0).frame.scale = ValueScale::Camera;
    made->evaluate();
    return made;
  }
};

// Before any run the output passes the input through with hash 11, and the label is Apply*.
TEST_F(NodeGraxpertTest, SettingsAgainstTheHeldResultDecideBetweenApplyAndApplyStar) {
  auto n = node();
  EXPECT_EQ(n->viewportStatus(), "Needs Apply");
  EXPECT_EQ(test::shown(n->button()).idleLabel, "Apply*");
  EXPECT_EQ(n->output(0).frame.hash, 11u);

  applyAndWait(*n);
  EXPECT_EQ(n->script->runs, 1);
  EXPECT_EQ(test::shown(n->button()).idleLabel, "Apply");
  EXPECT_FALSE(accent(*n));
  const uint64_t made = n->output(0).frame.hash;
  EXPECT_EQ(made, n->resultHash());
  EXPECT_NE(made, 11u);
  EXPECT_TRUE(n->transientOutput());
  // The identity model leaves the pixels unchanged, but the result carries a hash of its own.
  EXPECT_EQ(outputPixels(*n), test::noisyRgba(300, 200, 4));
  // The result keeps the units, and so the value scale, of its input.
  EXPECT_EQ(n->output(0).frame.scale, ValueScale::Camera);

  // A changed amount asks for Apply* in the accent color, while the held result stays in the
  // output.
  n->setAmount(2);
  n->evaluate();
  EXPECT_EQ(test::shown(n->button()).idleLabel, "Apply*");
  EXPECT_TRUE(accent(*n));
  EXPECT_EQ(n->output(0).frame.hash, made);

  // An amount within 0.00005 of the held 1 counts as the same setting, so Apply is shown and
  // pressing it runs nothing.
  n->setAmount(1.00005f);
  n->evaluate();
  EXPECT_EQ(test::shown(n->button()).idleLabel, "Apply");
  EXPECT_EQ(n->output(0).frame.hash, made);
  applyAndWait(*n);
  EXPECT_EQ(n->script->runs, 1);
}

TEST_F(NodeGraxpertTest, ANewNodeRestoresTheRecordAndNamesEveryMiss) {
  test::TempDir cache;
  uint64_t made = 0;
  {
    // Applying with a cache folder leaves both the image and its record there.
    auto first = node(cache.path());
    applyAndWait(*first);
    made = first->output(0).frame.hash;
    EXPECT_TRUE(fs::is_regular_file(cache.path() / "image.fit"));
    EXPECT_TRUE(fs::is_regular_file(cache.path() / "result.bson"));
  }

  test::LogCapture log;
  auto reopened = node(cache.path());
  // A new node over a matching record starts restoring at once and runs no model.
  EXPECT_TRUE(reopened->running());
  waitIdle(*reopened);
  reopened->evaluate();
  EXPECT_EQ(log.count("[graxpert] restored cache GraXpert Test"), 1);
  EXPECT_EQ(reopened->script->runs, 0);
  EXPECT_EQ(reopened->output(0).frame.hash, made);
  EXPECT_EQ(reopened->output(0).frame.scale, ValueScale::Camera);
  EXPECT_EQ(test::shown(reopened->button()).idleLabel, "Apply");
  EXPECT_EQ(outputPixels(*reopened), test::noisyRgba(300, 200, 4));

  // Each miss is logged once with its cause; hashes are written as 16 hex digits, so 12 and 11
  // appear as ...c and ...b.
  const struct {
    int width;
    uint64_t hash;
    std::string line;
  } misses[] = {
      {300, 12, "[graxpert] GraXpert Test cache miss: hash 000000000000000c cache 000000000000000b"},
      {301, 11, "[graxpert] GraXpert Test cache miss: size 301x200 cache 300x200"},
  };
  for (const auto& miss : misses) {
    auto other = node(cache.path(), miss.width, 200, miss.hash);
    EXPECT_FALSE(other->running());
    EXPECT_EQ(log.count(miss.line), 1) << log.text();
    EXPECT_EQ(other->output(0).frame.hash, miss.hash);
  }

  // This record has the right frame and size, but its settings are a string, not an object.
  json::value record(json::type::object);
  record("frame") = gxHashText(11);
  record("width") = 300;
  record("height") = 200;
  record("settings") = "amount=1";
  ASSERT_TRUE(record.to_bson_file((cache.path() / "result.bson").string()));
  auto broken = node(cache.path());
  EXPECT_FALSE(broken->running());
  EXPECT_EQ(log.count("[graxpert] GraXpert Test cache miss: settings are not an object"), 1);

  test::TempDir empty;
  auto none = node(empty.path());
  EXPECT_EQ(log.count("[graxpert] GraXpert Test no cache"), 1);
}

// A record of the model's current results is restored without running the model; one
// of another version is a miss that names why and asks for Apply, which runs the model
// again. Records written before versions were kept hold the model's unversioned
// results, today's: no model's results have changed since.
TEST_F(NodeGraxpertTest, ARecordOfAnotherVersionAsksForApply) {
  test::TempDir cache;
  {
    auto first = node(cache.path());
    applyAndWait(*first);
  }
  const fs::path meta = cache.path() / "result.bson";
  json::value written;
  ASSERT_TRUE(json::value::bson_reader::parse_file(meta.string(), written));
  const ResultVersion results = gxResultVersion(gxModelId::denoise);
  // Each case rewrites the record with one version; a non-null why means a miss that is logged,
  // then Apply* and one run, while a null why means a restore with no run.
  for (const test::VersionCase& c : test::versionCases(results)) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::withResultVersion(written, c.version).to_bson_file(meta.string()));
    test::LogCapture log;
    auto reopened = node(cache.path());
    waitIdle(*reopened);
    reopened->evaluate();
    const std::string miss = "[graxpert] GraXpert Test cache miss: ";
    EXPECT_EQ(log.count(miss), c.why ? 1 : 0) << log.text();
    if (c.why) {
      EXPECT_EQ(log.count(miss + c.why), 1) << log.text();
    }
    EXPECT_EQ(log.count("[graxpert] restored cache GraXpert Test"), c.why ? 0 : 1) << log.text();
    EXPECT_EQ(test::shown(reopened->button()).idleLabel, c.why ? "Apply*" : "Apply");
    EXPECT_EQ(reopened->viewportStatus(), c.why ? "Needs Apply" : "");
    applyAndWait(*reopened);
    EXPECT_EQ(reopened->script->runs, c.why ? 1 : 0);
    EXPECT_EQ(test::shown(reopened->button()).idleLabel, "Apply");
    EXPECT_EQ(outputPixels(*reopened), test::noisyRgba(300, 200, 4));
    if (!c.why) continue;
    // Made again, by this version.
    json::value rewritten;
    ASSERT_TRUE(json::value::bson_reader::parse_file(meta.string(), rewritten));
    // After the run made on a miss, the record holds the current version.
    EXPECT_EQ(rewritten(kResultVersionKey).as_int(), results.current);
  }
}

// At one pixel wide the run is never called; the message goes to the status, and the input, hash
// 11, passes through with its image.
TEST_F(NodeGraxpertTest, AnImageOnePixelWideIsRefusedAndPassedThrough) {
  auto n = node({}, 1, 200);
  applyAndWait(*n);
  EXPECT_EQ(n->script->runs, 0);
  EXPECT_EQ(n->viewportStatus(), "GraXpert image is too small");
  EXPECT_EQ(n->output(0).frame.hash, 11u);
  EXPECT_TRUE(n->output(0).frame.image);
}

// A throwing run leaves the node enabled and shows its text in both the status and the tooltip,
// and the output falls back to the input.
TEST_F(NodeGraxpertTest, AFailedRunStaysEnabledPassesThroughAndShowsTheMessage) {
  auto n = node();
  n->script->failure = "model exploded";
  test::LogCapture log;
  applyAndWait(*n);
  EXPECT_TRUE(n->enabled);
  EXPECT_EQ(n->viewportStatus(), "model exploded");
  EXPECT_EQ(test::shown(n->button()).tooltip, "model exploded");
  EXPECT_EQ(n->output(0).frame.hash, 11u);
  EXPECT_EQ(log.count("[graxpert] GraXpert Test failed in "), 1);
}

// The 1001 progress calls from 1000 steps reach the main queue once for each whole percent, 0
// through 100, which is 101 posts; the completion and the queue's own posts keep the total at most
// 104.
TEST_F(NodeGraxpertTest, ProgressReachesTheInterfaceOncePerWholePercent) {
  auto n = node();
  n->script->progressSteps = 1000;
  std::atomic<int> posts{0};
  main.setPostHook([&] { ++posts; });
  applyAndWait(*n);
  main.setPostHook(nullptr);
  EXPECT_EQ(n->script->runs, 1);
  // 101 whole percents, the completion, and the operation queue's own.
  EXPECT_GE(posts.load(), 101);
  EXPECT_LE(posts.load(), 104);
}

// A result whose record cannot be written (its description's temporary name is taken)
// leaves no record: the input of the record before it asks for Apply instead of
// restoring the other input's image under that record.
TEST_F(NodeGraxpertTest, ARecordThatCannotBeWrittenLeavesNone) {
  test::TempDir cache;
  {
    auto before = node(cache.path());
    applyAndWait(*before);
  }
  // A directory already at the record's temporary name makes writing the new record fail.
  fs::create_directory(cache.path() / "result.bson.tmp");
  {
    test::LogCapture log;
    auto other = node(cache.path(), 300, 200, 12);
    other->input(0).frame = frameOf(300, 200, test::noisyRgba(300, 200, 5), 12);
    applyAndWait(*other);
    ASSERT_EQ(log.count("<WARNING> [graxpert] cache not saved: "), 1) << log.text();
  }
  // Both the old image and the old record are gone, so input 11 cannot be served the image made
  // from input 12.
  EXPECT_FALSE(fs::exists(cache.path() / "image.fit"));
  EXPECT_FALSE(fs::exists(cache.path() / "result.bson"));
  auto again = node(cache.path());
  waitIdle(*again);
  again->evaluate();
  EXPECT_EQ(again->viewportStatus(), "Needs Apply");
  EXPECT_EQ(again->script->runs, 0);
}

// The node's folder is a link to a user folder holding files with the cache's names.
TEST_F(NodeGraxpertTest, ANodeFolderThatIsALinkIsReplacedNotWrittenThrough) {
  test::TempDir root;
  const fs::path user = root.path() / "user";
  fs::create_directory(user);
  for (const char* name : {"image.fit", "result.bson"}) std::ofstream(user / name) << "the user's own";
  const fs::path folder = root.path() / "cache" / "nodes" / "n1";
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(user, folder);

  auto made = node(folder);
  applyAndWait(*made);
  EXPECT_EQ(made->script->runs, 1);
  // After Apply the folder is a real directory, and the user's files are unchanged.
  EXPECT_EQ(fs::symlink_status(folder).type(), fs::file_type::directory);
  EXPECT_TRUE(fs::exists(folder / "result.bson"));
  for (const char* name : {"image.fit", "result.bson"}) {
    std::ifstream file(user / name);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == "the user's own") << name << " written through";
  }
}

TEST_F(NodeGraxpertTest, CancelShowsCancellingUntilThePassReturnsAndTheRecordIsNotReloaded) {
  test::TempDir cache;
  auto n = node(cache.path());
  // With the gate closed, the pass blocks after reading its input.
  n->script->gateOpen = false;
  press(*n);
  pumpUntil([&] { return n->script->isWaiting(); });
  EXPECT_EQ(n->viewportStatus(), "Running");

  // The status stays at Cancelling, even through evaluate(), until the blocked pass returns.
  n->cancel();
  EXPECT_EQ(n->viewportStatus(), "Cancelling");
  EXPECT_EQ(test::shown(n->button()).status, "Cancelling");
  EXPECT_TRUE(test::shown(n->button()).cancelling);
  n->evaluate();
  EXPECT_EQ(n->viewportStatus(), "Cancelling");

  // The capture starts here, so only what follows the gate opening is counted.
  test::LogCapture log;
  n->script->open();
  waitIdle(*n);
  EXPECT_NE(n->viewportStatus(), "Cancelling");
  n->evaluate();
  EXPECT_FALSE(n->running());
  // The cancelled pass reloads no record, and the output goes back to the input, hash 11, asking
  // for Apply.
  EXPECT_EQ(log.count(" load "), 0);
  EXPECT_EQ(n->output(0).frame.hash, 11u);
  EXPECT_EQ(n->viewportStatus(), "Needs Apply");
}

}  // namespace
}  // namespace kelvo
