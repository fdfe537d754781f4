/*
 * Tests NodeSequence, a source node that opens a list of image files or one SER video and outputs
 * the sequence on port 0 and the chosen frame on port 1. The fixture writes small 8-bit FITS files
 * into a temp folder, each filled with one byte value, so the first pixel read back tells which
 * file was loaded. The cases cover opening and refusing files, choosing an index, loading each
 * chosen frame once, a failed frame shown as the status, SER frames hashed apart, and reading and
 * writing project state, including a stored list whose files no longer open.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageTestSupport.h"
#include "common/json.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/sources/nodeSequence.h"
#include "sourceTestSupport.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// Catches only std::runtime_error, so another exception type escapes and fails the test; used
// where the project-state readers must throw that type.
std::string runtimeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

class NodeSequenceTest : public ::testing::Test {
protected:
  // An 8-bit FITS frame whose pixels all hold value / 255.
  std::string frame(const std::string& name, uint8_t value, int w = 4, int h = 3,
                    const std::vector<std::string>& extra = {}) {
    const std::string path = (dir_.path() / name).string();
    test::writeFitsFile(path, test::imageCards(8, w, h, 0, extra),
                        std::string(static_cast<size_t>(w) * h, static_cast<char>(value)));
    return path;
  }

  std::vector<std::string> frames(int count, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
      paths.push_back(frame("f" + std::to_string(i) + ".fit", static_cast<uint8_t>(10 * i), 4, 3, extra));
    return paths;
  }

  // Reads the whole image back and takes its first float.
  static float firstValue(const Frame& frame) { return test::readBack(*frame.image)[0]; }

  test::TempDir dir_;
  // Destroyed before dir_, since members are destroyed in reverse order of declaration.
  NodeSequence node_{test::gpu()};
};

TEST_F(NodeSequenceTest, NewNodeOutputsNothing) {
  EXPECT_EQ(node_.cardTitle(), "Sequence");
  EXPECT_EQ(node_.headerIcon(), std::string("Load"));
  EXPECT_EQ(node_.statusLabel(), "No file");
  EXPECT_EQ(node_.viewportStatus(), "Open files");
  EXPECT_EQ(node_.outputs().size(), 2u);
  EXPECT_EQ(node_.output(0).kind, PortKind::sequence);
  EXPECT_STREQ(node_.output(1).name, "frame");
  // With nothing opened, evaluating leaves both outputs empty.
  node_.evaluate();
  EXPECT_FALSE(node_.output(1).frame.image);
  EXPECT_FALSE(node_.output(0).sequence);
}

TEST_F(NodeSequenceTest, OpenDropsEmptyPathsAndKeepsStateOnRefusal) {
  const std::vector<std::string> paths = frames(2);
  // Empty paths are dropped, and the sequence lists f0.fit before f1.fit whatever order they were
  // given in.
  node_.open({"", paths[1], "", paths[0]});
  ASSERT_TRUE(node_.sequence());
  EXPECT_EQ(node_.sequence()->paths(), paths);
  EXPECT_EQ(node_.currentIndex(), 0);
  EXPECT_EQ(node_.cardTitle(), dir_.path().filename().string());
  EXPECT_EQ(node_.headerIcon(), std::string("Folder"));
  EXPECT_EQ(node_.output(0).sequence, node_.sequence());

  const std::string text = (dir_.path() / "notes.txt").string();
  { std::ofstream(text) << "x"; }
  // A refused file throws and leaves the two-frame sequence in place.
  EXPECT_EQ(errorOf([&] { node_.open({text}); }), "unsupported extension '.txt'");
  EXPECT_EQ(node_.frameCount(), 2);

  // A list holding only empty paths clears the sequence and sets the index to -1.
  node_.open({""});
  EXPECT_FALSE(node_.sequence());
  EXPECT_EQ(node_.currentIndex(), -1);
  EXPECT_EQ(node_.statusLabel(), "No file");
}

TEST_F(NodeSequenceTest, SetIndexChangesOnlyAValidOtherFrame) {
  node_.open(frames(5));
  // Clears the flag set by open, so the loop can show that an out-of-range index or the current
  // one leaves it clear.
  node_.takeParametersDirty();
  for (int i : {5, -1, 0}) {
    node_.setIndex(i);
    EXPECT_EQ(node_.currentIndex(), 0) << i;
    EXPECT_FALSE(node_.parametersDirty) << i;
  }
  node_.setIndex(4);
  EXPECT_EQ(node_.currentIndex(), 4);
  EXPECT_TRUE(node_.parametersDirty);
}

TEST_F(NodeSequenceTest, LoadsTheChosenFrameOnce) {
  // Every frame carries EXPTIME 120, which the status shows as 120s after the size and the 1-based
  // position.
  const std::vector<std::string> paths = frames(10, {test::fitsCard("EXPTIME", "120")});
  node_.open(paths);
  node_.setIndex(2);
  node_.evaluate();
  const Frame& frame = node_.output(1).frame;
  ASSERT_TRUE(frame.image);
  EXPECT_EQ(node_.statusLabel(), "4x3 \u00b7 3/10 \u00b7 120s");
  EXPECT_EQ(node_.viewportStatus(), "");
  EXPECT_FLOAT_EQ(firstValue(frame), 20 / 255.0f);
  EXPECT_EQ(frame.domain, ImageDomain::linear);
  EXPECT_EQ(node_.output(1).domains, ImageDomain::linear);
  EXPECT_EQ(frame.name, "f2.fit");
  // The path's FNV-1a, then index + 1 mixed in as one word.
  EXPECT_EQ(frame.hash, (test::fnv1a(paths[2]) ^ 3u) * 0x100000001b3ull);

  // The same frame again reads nothing (its file is gone).
  const Image* image = frame.image.image();
  fs::remove(paths[2]);
  node_.evaluate();
  EXPECT_EQ(node_.output(1).frame.image.image(), image);
  EXPECT_EQ(node_.output(0).sequence, node_.sequence());
}

TEST_F(NodeSequenceTest, FrameThatFailsBecomesTheStatus) {
  const std::vector<std::string> paths = frames(3);
  node_.open(paths);
  fs::remove(paths[1]);
  node_.setIndex(1);
  test::LogCapture log;
  node_.evaluate();
  // With the chosen file gone the frame output is empty and its domains become either, while the
  // sequence output stays.
  EXPECT_FALSE(node_.output(1).frame.image);
  EXPECT_EQ(node_.output(1).domains, ImageDomain::either);
  EXPECT_EQ(node_.output(0).sequence, node_.sequence());
  EXPECT_EQ(node_.statusLabel(), "failed to open '" + paths[1] + "'");
  EXPECT_EQ(node_.viewportStatus(), node_.statusLabel());
  EXPECT_EQ(log.count("<ERROR> [sequence] failed to open"), 1);
  node_.evaluate();  // the same frame is not retried
  // Still one line tagged [sequence]: the second evaluate logged nothing.
  EXPECT_EQ(log.count("[sequence]"), 1);

  node_.setIndex(2);
  node_.evaluate();
  ASSERT_TRUE(node_.output(1).frame.image);
  // Choosing a readable frame clears the failure; with no EXPTIME card the status has no exposure
  // part.
  EXPECT_EQ(node_.statusLabel(), "4x3 \u00b7 3/3");
}

// A frame of another size than the first: the status leaves out the path and sizes.
TEST_F(NodeSequenceTest, FailureStatusStopsBeforeThePath) {
  node_.open({frame("a.fit", 1, 4, 3), frame("b.fit", 2, 6, 5)});
  // Loads a.fit first, so its 4x3 size is the one b.fit's 6x5 is held against.
  node_.evaluate();
  node_.setIndex(1);
  node_.evaluate();
  EXPECT_FALSE(node_.output(1).frame.image);
  EXPECT_EQ(node_.statusLabel(), "sequence size mismatch");
}

TEST_F(NodeSequenceTest, SerFramesHashApart) {
  const std::string path = (dir_.path() / "movie.ser").string();
  test::SerHeader header;
  header.width = 2;
  header.height = 2;
  header.frames = 3;
  test::writeFileBytes(path, test::serFileBytes(header, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  node_.open({path});
  ASSERT_EQ(node_.frameCount(), 3);
  node_.evaluate();
  const uint64_t first = node_.output(1).frame.hash;
  ASSERT_TRUE(node_.output(1).frame.image);
  node_.setIndex(1);
  node_.evaluate();
  ASSERT_TRUE(node_.output(1).frame.image);
  // Both frames come from one path, so only the index tells their hashes apart.
  EXPECT_NE(node_.output(1).frame.hash, first);
  EXPECT_EQ(node_.statusLabel(), "2x2 \u00b7 2/3");
  // A SER sequence stores its one file.
  const json::value state = node_.writeProjectState();
  ASSERT_EQ(state("files").array().size(), 1u);
  EXPECT_EQ(state("files")[0].as_string(), path);
  EXPECT_EQ(state("currentIndex").as_int(), 1);
}

// A SER video written again while its card shows it, shorter than before: the last
// frame of the video as it was opened shows nothing, and the status says the file
// changed.
TEST_F(NodeSequenceTest, SerVideoWrittenAgainSaysSo) {
  const std::string path = (dir_.path() / "movie.ser").string();
  test::writeFileBytes(path, test::serVideoBytes(8));
  node_.open({path});
  node_.evaluate();
  ASSERT_TRUE(node_.output(1).frame.image);
  ASSERT_TRUE(test::writeOverLater(path, test::serVideoBytes(3)));
  // Index 7 exists among the eight frames counted at open but not in the three-frame file now on
  // disk.
  node_.setIndex(7);
  node_.evaluate();
  EXPECT_FALSE(node_.output(1).frame.image);
  EXPECT_EQ(node_.statusLabel(), "'" + path + "' changed since it was opened: open it again");
}

TEST_F(NodeSequenceTest, ProjectState) {
  const std::vector<std::string> paths = frames(2);
  json::value state;
  state("files") = json::value{paths[0], paths[1]};
  state("currentIndex") = 7;
  // Index 7 is past the two stored files and becomes 1, the last one; the written state matches
  // the input but for that index.
  node_.readProjectState(state);
  EXPECT_EQ(node_.frameCount(), 2);
  EXPECT_EQ(node_.currentIndex(), 1);
  json::value expected = state;
  expected("currentIndex") = 1;
  EXPECT_TRUE(node_.writeProjectState() == expected) << node_.writeProjectState().to_string();

  json::value number;
  number("files") = json::value{paths[0], json::value(5)};
  // A non-string entry and a files value that is not an array fail with different messages.
  EXPECT_EQ(runtimeErrorOf([&] { node_.readProjectState(number); }), "sequence file path must be a string");
  json::value single;
  single("files") = paths[0];
  EXPECT_EQ(runtimeErrorOf([&] { node_.readProjectState(single); }), "sequence project state is invalid");
}

// A stored frame gone missing leaves the project openable: the node keeps the stored
// list (and writes it back), shows the failure and outputs nothing.
TEST_F(NodeSequenceTest, StoredFilesThatDoNotOpenAreKept) {
  const std::vector<std::string> paths = frames(3);
  fs::remove(paths[1]);
  json::value state;
  state("files") = json::value{paths[0], paths[1], paths[2]};
  state("currentIndex") = 2;
  test::LogCapture log;
  // The missing middle file stops the sequence from opening, yet the stored list and index 2 are
  // kept and written back unchanged.
  node_.readProjectState(state);
  EXPECT_FALSE(node_.sequence());
  EXPECT_EQ(node_.statusLabel(), "failed to open '" + paths[1] + "'");
  EXPECT_EQ(log.count("<ERROR> [sequence] failed to open"), 1);
  EXPECT_TRUE(node_.writeProjectState() == state) << node_.writeProjectState().to_string();

  node_.evaluate();
  EXPECT_FALSE(node_.output(1).frame.image);
  EXPECT_FALSE(node_.output(0).sequence);
  EXPECT_EQ(node_.viewportStatus(), node_.statusLabel());

  // Choosing files again starts over.
  node_.open({paths[0]});
  EXPECT_EQ(node_.writeProjectState()("files").array().size(), 1u);
}

}  // namespace
}  // namespace kelvo
