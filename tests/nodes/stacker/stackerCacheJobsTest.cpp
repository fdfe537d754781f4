// The stacker's cache files across a reopen, on the job tests' synthetic lights with
// darks and flats: a reopened project integrates the same stack as the session that
// registered, and a damaged cache is ignored with its reason, so the stack made
// afterwards is the fresh one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fileIO/fitsReader.h"
#include "fileIO/fitsWriter.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::kH;
using test::kW;

class StackerCacheJobsTest : public test::StackerJobsTest {
protected:
  // A new node on the same lights, darks and flats, given the folder as a reopened
  // project gives it.
  NodeDSOStacker& reopen(const fs::path& folder) {
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(1, flats);
    link(2, darks);
    stacker.setCacheDirectory(folder.string());
    return stacker;
  }

  std::vector<float> stackPixels(NodeDSOStacker& stacker) {
    std::vector<float> pixels;
    gpuService.runSync([&] { pixels = test::readBack(*stacker.stack()); });
    return pixels;
  }

  std::vector<float> weights(NodeDSOStacker& stacker) {
    const std::lock_guard lock(stacker.mutex());
    std::vector<float> list;
    for (int i = 0; i < stacker.frameRegister().size(); ++i) list.push_back(stacker.frameRegister().record(i)->state.weight);
    return list;
  }

  // Registers and integrates into the cache folder; the stack's pixels.
  std::vector<float> freshStack() {
    writeSet();
    NodeDSOStacker& stacker = reopen(cache.path());
    registerAndWait(stacker);
    EXPECT_TRUE(stacker.registered());
    integrateAndWait(stacker);
    EXPECT_TRUE(stacker.stack());
    return stacker.stack() ? stackPixels(stacker) : std::vector<float>{};
  }
};

TEST_F(StackerCacheJobsTest, IntegrateAfterReopenEqualsIntegrateAfterRegister) {
  const std::vector<float> fresh = freshStack();
  const std::vector<float> freshWeights = weights(*node);
  NodeDSOStacker& stacker = reopen(cache.path());
  ASSERT_TRUE(stacker.registered());
  EXPECT_EQ(weights(stacker), freshWeights);
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  EXPECT_TRUE(stackPixels(stacker) == fresh);
}

TEST_F(StackerCacheJobsTest, DamagedCachesAreIgnored) {
  const std::vector<float> fresh = freshStack();
  json::value registration;
  ASSERT_TRUE(json::value::bson_reader::parse_file(cacheFile("registration.bson"), registration));
  json::value calibration;
  ASSERT_TRUE(json::value::bson_reader::parse_file(cacheFile("calibration.bson"), calibration));
  const int reference = registration("referenceIndex").as_int();
  // A matched frame other than the reference.
  const size_t frame = reference == 2 ? 3 : 2;

  using Edit = std::function<void(const fs::path& folder, json::value& registration, json::value& calibration)>;
  const auto transform = [frame](size_t at, double value) -> Edit {
    return [=](const fs::path&, json::value& r, json::value&) { r("records")[frame]("rawTransform")[at] = value; };
  };
  const auto level = [](double value) -> Edit {
    return [=](const fs::path&, json::value&, json::value& c) { c("flatMean")[1] = value; };
  };
  const auto floats = [](const fs::path& file) {
    FrameFile read;
    readFits(file.string(), read);
    return read.pixels;
  };
  const std::string matched = "frame " + std::to_string(frame) + " transform ";
  struct Case {
    const char* name;
    Edit damage;
    const char* file;  // "registration", "stack" or "calibration"
    std::string reason;
  };
  const Case cases[] = {
      {"NaN shift", transform(6, std::nan("")), "registration", "registration transform is not finite"},
      {"infinite scale", transform(0, INFINITY), "registration", "registration transform is not finite"},
      {"beyond float", transform(4, 1e300), "registration", "registration transform is not finite"},
      {"singular", transform(0, 0), "registration", matched + "is degenerate"},
      {"mirrored", transform(0, -1), "registration", matched + "is degenerate"},
      {"shrunk", transform(4, 0.01), "registration", matched + "is degenerate"},
      {"projective", transform(2, 0.001), "registration", matched + "is not affine"},
      {"off the canvas", transform(6, 5000), "registration", matched + "moves it off the canvas"},
      {"records beyond the lights",
       [](const fs::path&, json::value& r, json::value&) {
         for (int32_t i = test::kFrames; i < 12; ++i) {
           json::value copy = r("records")[0];
           copy("index") = i;
           r("records").append(std::move(copy));
         }
         r("frameCount") = 12;
       },
       "registration", "12 records for 12 frames in 8 files"},
      {"frame count beyond the records",
       [](const fs::path&, json::value& r, json::value&) { r("frameCount") = 20000; }, "registration",
       "8 records for 20000 frames in 8 files"},
      {"another reference",
       [reference](const fs::path&, json::value& r, json::value&) { r("referenceIndex") = reference == 1 ? 2 : 1; },
       "registration", "frame 0 was matched against another reference"},
      {"16-bit stack",
       [](const fs::path& folder, json::value&, json::value&) {
         test::writeFitsFile(folder / "stack.fit", test::imageCards(16, kW, kH, 3),
                             test::bigEndian(std::vector<int16_t>(size_t(kW) * kH * 3, 100)));
       },
       "stack", "cached stack sample format does not match"},
      {"grey stack of mosaics",
       [&](const fs::path& folder, json::value&, json::value&) {
         writeFits((folder / "stack.fit").string(), kW, kH, 1, std::vector<float>(size_t(kW) * kH, 0.1f).data(),
                   FrameAstrometry{}, nullptr, nullptr);
       },
       "stack", "cached stack plane count does not match"},
      {"stack of another size",
       [&](const fs::path& folder, json::value&, json::value&) {
         writeFits((folder / "stack.fit").string(), kW - 2, kH, std::vector<float>(size_t(kW - 2) * kH * 4, 0.1f),
                   FrameAstrometry{}, nullptr, nullptr);
       },
       "stack", "cached stack size does not match"},
      {"NaN in the stack",
       [&](const fs::path& folder, json::value&, json::value&) {
         std::vector<float> pixels = fresh;
         pixels[(size_t(kH / 2) * kW + kW / 2) * 4 + 1] = std::nanf("");
         writeFits((folder / "stack.fit").string(), kW, kH, pixels, FrameAstrometry{}, nullptr, nullptr);
       },
       "stack", "cached stack is not finite"},
      {"NaN flat level", level(std::nan("")), "calibration", "calibration flat levels are invalid"},
      {"zero flat level", level(0), "calibration", "calibration flat levels are invalid"},
      {"16-bit dark",
       [](const fs::path& folder, json::value&, json::value&) {
         test::writeFitsFile(folder / "dark.fit", test::imageCards(16, kW, kH, 3),
                             test::bigEndian(std::vector<int16_t>(size_t(kW) * kH * 3, 3)));
       },
       "calibration", "cached calibration master sample format does not match"},
      {"infinite flat",
       [&](const fs::path& folder, json::value&, json::value&) {
         std::vector<float> pixels = floats(folder / "flat.fit");
         pixels[4 * 10] = INFINITY;
         writeFits((folder / "flat.fit").string(), kW, kH, pixels, FrameAstrometry{}, nullptr, nullptr);
       },
       "calibration", "cached calibration master is not finite"},
      {"masters of another size",
       [&](const fs::path& folder, json::value&, json::value& c) {
         c("width") = kW - 2;
         for (const char* name : {"dark.fit", "flat.fit"}) {
           writeFits((folder / name).string(), kW - 2, kH, std::vector<float>(size_t(kW - 2) * kH * 4, 0.5f),
                     FrameAstrometry{}, nullptr, nullptr);
         }
       },
       "calibration", "cached calibration size does not match the lights"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const char* name : {"stack.fit", "dark.fit", "flat.fit"}) fs::copy_file(cacheFile(name), folder / name);
    json::value r = registration, k = calibration;
    c.damage(folder, r, k);
    ASSERT_TRUE(r.to_bson_file((folder / "registration.bson").string()));
    ASSERT_TRUE(k.to_bson_file((folder / "calibration.bson").string()));

    test::LogCapture log;
    NodeDSOStacker& stacker = reopen(folder);
    EXPECT_EQ(log.count(std::string("[stacker] ") + c.file + " cache ignored: " + c.reason), 1) << log.text();
    if (stacker.stack()) {
      EXPECT_TRUE(stackPixels(stacker) == fresh);
    }
    if (!stacker.registered()) registerAndWait(stacker);
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    EXPECT_TRUE(stackPixels(stacker) == fresh);
  }
}

}  // namespace
}  // namespace kelvo
