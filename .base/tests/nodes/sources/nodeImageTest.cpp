/*
 * Tests the Image source node through its public calls. The cases cover a new node with no file,
 * the real FITS and PNG fixtures checked pixel by pixel against outside decoders, an unchanged
 * path served without reading the file again, missing and unreadable files turned into the status,
 * and the project-state JSON with its rejection of malformed values. `writeFits` makes small
 * 16-bit frames in a temporary directory, all pixels equal, with optional extra header cards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/sources/nodeImage.h"
#include "requireInput.h"
#include "sourceTestSupport.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A 16-bit FITS frame of w x h pixels with the extra cards.
std::string writeFits(const test::TempDir& dir, const std::string& name, int w, int h,
                      const std::vector<std::string>& extra = {}) {
  const std::string path = (dir.path() / name).string();
  // FITS stores 16-bit samples big-endian, so the constant 1000 is byte-swapped before it is
  // written.
  test::writeFitsFile(path, test::imageCards(16, w, h, 0, extra),
                      test::bigEndian(std::vector<int16_t>(static_cast<size_t>(w) * h, 1000)));
  return path;
}

// An empty output is shown by a zero hash and a null image, and it still accepts either domain.
TEST(NodeImageTest, NewNodeOutputsNothing) {
  NodeImage node(test::gpu());
  EXPECT_STREQ(node.typeId(), "image");
  EXPECT_EQ(node.cardTitle(), "Image");
  EXPECT_EQ(node.headerIcon(), std::string("Load"));
  EXPECT_EQ(node.statusLabel(), "No file");
  EXPECT_EQ(node.viewportStatus(), "Open file");
  node.evaluate();
  EXPECT_EQ(node.output(0).frame.hash, 0u);
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(node.output(0).domains, ImageDomain::either);
  EXPECT_EQ(node.statusLabel(), "No file");
}

// Real files: the domain follows the file, the pixels are the file's, and the hash is
// the FNV-1a of the path.
TEST(NodeImageTest, LoadsRealFiles) {
  // Checks the helper itself against a fixed value before it is used to judge the node's hash.
  ASSERT_EQ(test::fnv1a("foobar"), 0x85944171f73967e8ull);
  struct Case {
    fs::path file;
    ImageDomain domain;
  };
  // A FITS file is expected to load as linear data and a PNG file as nonlinear data.
  for (const Case& c : {Case{test::realFitsFixture(), ImageDomain::linear},
                        Case{test::realPngFixture(), ImageDomain::nonlinear}}) {
    REQUIRE_INPUT(fs::exists(c.file), "missing " << c.file);
    NodeImage node(test::gpu());
    node.open(c.file.string());
    EXPECT_EQ(node.cardTitle(), c.file.filename().string());
    EXPECT_EQ(node.headerIcon(), std::string("Folder"));
    node.evaluate();

    const Frame& frame = node.output(0).frame;
    ASSERT_TRUE(frame.image) << c.file;
    // The hash comes from the path string, not from the pixels, so the same file opened under
    // another path gets another hash.
    EXPECT_EQ(frame.hash, test::fnv1a(c.file.string()));
    EXPECT_EQ(frame.domain, c.domain);
    EXPECT_EQ(node.output(0).domains, c.domain);
    EXPECT_EQ(frame.provenance, FrameProvenance::file);
    EXPECT_EQ(frame.name, c.file.filename().string());
    EXPECT_EQ(node.statusLabel(), std::to_string(frame.image->width()) + "x" + std::to_string(frame.image->height()));
    EXPECT_EQ(node.viewportStatus(), "");

    test::ReferenceImage reference;
    // When astropy or pypng is absent the pixel comparison for this file is skipped and the next
    // case runs.
    if (!test::inputAvailable(test::referenceImage(c.file, reference), "astropy or pypng")) continue;
    ASSERT_EQ(reference.width, frame.image->width());
    ASSERT_EQ(reference.height, frame.image->height());
    const std::vector<float> pixels = test::readBack(*frame.image);
    ASSERT_EQ(pixels.size(), reference.rgba.size());
    size_t mismatches = 0;
    // Only the first three mismatches are reported one by one, but the counter counts all of them
    // for the final check.
    for (size_t i = 0; i < pixels.size(); ++i)
      if (std::abs(pixels[i] - reference.rgba[i]) > 1e-6f && mismatches++ < 3)
        ADD_FAILURE() << c.file << " value " << i << ": " << pixels[i] << " vs " << reference.rgba[i];
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(NodeImageTest, SamePathIsNotReadAgain) {
  test::TempDir dir;
  // The EXPTIME card adds " · 300s" to the status after the size.
  const std::string path = writeFits(dir, "m42.fits", 8, 6, {test::fitsCard("EXPTIME", "300")});
  NodeImage node(test::gpu());
  node.open(path);
  node.evaluate();
  ASSERT_TRUE(node.output(0).frame.image);
  EXPECT_EQ(node.statusLabel(), "8x6 \u00b7 300s");
  // The image's address is kept so identity, not just equal content, can be checked after the file
  // is removed.
  const Image* image = node.output(0).frame.image.image();

  // The file is gone: a second evaluation that read anything would fail.
  fs::remove(path);
  node.evaluate();
  // The same pointer proves the cached image was kept rather than reloaded.
  EXPECT_EQ(node.output(0).frame.image.image(), image);
  EXPECT_EQ(node.statusLabel(), "8x6 \u00b7 300s");

  // Another path starts over; an empty one empties the output.
  const std::string other = writeFits(dir, "m43.fits", 5, 4);
  node.open(other);
  node.evaluate();
  ASSERT_TRUE(node.output(0).frame.image);
  EXPECT_EQ(node.output(0).frame.image->width(), 5);
  EXPECT_EQ(node.statusLabel(), "5x4");
  // An empty path clears the output and brings back the no-file prompts.
  node.open("");
  node.evaluate();
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(node.statusLabel(), "No file");
  EXPECT_EQ(node.viewportStatus(), "Open file");
}

TEST(NodeImageTest, UnreadableFileBecomesTheStatus) {
  test::TempDir dir;
  const std::string good = writeFits(dir, "good.fits", 4, 4);
  const std::string missing = (dir.path() / "missing.fits").string();
  const std::string garbage = (dir.path() / "garbage.fits").string();
  { std::ofstream(garbage) << "not a FITS file at all"; }

  NodeImage node(test::gpu());
  node.open(good);
  node.evaluate();
  ASSERT_TRUE(node.output(0).frame.image);

  // Captures the log so the failed loads can be counted.
  test::LogCapture log;
  node.open(missing);
  node.evaluate();
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(node.output(0).frame.hash, 0u);
  EXPECT_EQ(node.output(0).domains, ImageDomain::either);
  EXPECT_EQ(node.statusLabel(), "failed to open '" + missing + "'");
  EXPECT_EQ(node.viewportStatus(), node.statusLabel());
  EXPECT_EQ(log.count("<ERROR> [image] failed to open"), 1);
  // The count staying at one shows that a failed path is not retried on later evaluations.
  node.evaluate();  // not tried again
  EXPECT_EQ(log.count("[image]"), 1);

  node.open(garbage);
  node.evaluate();
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(log.count("[image]"), 2);
  // Unlike the missing-file case, the status for a file with unreadable content does not include
  // its path.
  EXPECT_EQ(node.statusLabel().find(garbage), std::string::npos) << node.statusLabel();
}

TEST(NodeImageTest, ProjectState) {
  NodeImage node(test::gpu());
  node.open("/data/m31.fits");
  EXPECT_EQ(node.writeProjectState()("file").as_string(), "/data/m31.fits");

  json::value number;
  number("file") = 5;
  // A non-string "file" and a non-object state must both throw with the same message.
  for (const json::value& bad : {number, json::value(json::type::array)}) {
    try {
      node.readProjectState(bad);
      // Reached only when `readProjectState` did not throw.
      ADD_FAILURE() << "accepted " << bad.to_string();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "image project state is invalid");
    }
  }
  json::value empty;
  empty("file") = "";
  // An empty string is accepted and clears the path.
  node.readProjectState(empty);
  EXPECT_EQ(node.path(), "");
  node.evaluate();
  EXPECT_FALSE(node.output(0).frame.image);
  EXPECT_EQ(node.statusLabel(), "No file");
}

}  // namespace
}  // namespace kelvo
