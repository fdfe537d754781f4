// The README's walk through the window, done by the real program as a user would do
// it: a star field with its histogram, a night stacked with darks and flats with the
// frame strip open, and a field plate-solved in the astrometry panel. Each walk checks
// that the steps the guide names still lead where it says, and leaves a picture of the
// window in the scratch folder; scripts/guide-images copies them into docs/images.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../astrometry/plateSolver/solverScene.h"
#include "astrometry/frameAstrometry.h"
#include "astrometry/simbadCache.h"
#include "common/json.h"
#include "fileIO/fitsWriter.h"
#include "programFixture.h"
#include "programRun.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The window's layout at its default size of 1400 x 1000 points.
constexpr vec2 kViewportCentre{700, 360};
constexpr vec2 kWindowSize{1400, 1000};
constexpr float kMenuRow = 22;
// The middle of the viewport, where every walk's picture shows.
constexpr vec2 kPictureOrigin{500, 210};
constexpr vec2 kPictureSize{400, 300};
// The start-up flow's Stretch card: its Auto button and its output port.
constexpr vec2 kStretchAuto{279, 847};
constexpr vec2 kStretchOutput{340, 800};
// The stacking project's DSO Stacker card: Show frames, Register, Integrate.
constexpr vec2 kStackerShowFrames{304, 760};
constexpr vec2 kStackerRegister{304, 781};
constexpr vec2 kStackerIntegrate{304, 804};
// The bottom bar's line naming what the viewport shows, and the band above the bottom
// panel where the frame strip opens.
constexpr vec2 kBarInfoOrigin{640, 586};
constexpr vec2 kBarInfoSize{600, 12};
constexpr vec2 kStripBandOrigin{0, 380};
constexpr vec2 kStripBandSize{1400, 180};
constexpr float kMenuSeparator = 9;

// The point of a row of the viewport's menu opened at `at`: "Copy Image", a separator,
// two zoom rows, a separator, "Histogram", "Astrometry".
vec2 viewportMenuRow(vec2 at, int row) {
  const int separators = row == 0 ? 0 : row < 3 ? 1 : 2;
  return {at.x + 60, at.y + row * kMenuRow + separators * kMenuSeparator + kMenuRow / 2};
}

// A night of mono frames in camera units: lights of one star field, each shifted and
// turned a little, with the dark current's pedestal and hot pixels and the optics'
// vignetting; darks with the same pedestal and hot pixels; flats of the vignetting.
struct Night {
  static constexpr int kWidth = 960, kHeight = 720;
  static constexpr float kPedestal = 300;

  explicit Night(const fs::path& folder) : folder_(folder) {
    test::SkySpec spec;
    spec.raDeg = 83.8;
    spec.decDeg = -5.4;
    spec.starsPerSquareDegree = 2500;
    spec.faintest = 15;
    sky_ = test::syntheticSky(spec);
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) hot_.push_back(random() % (kWidth * kHeight));
  }

  void write(int lights, int darks, int flats) {
    for (int i = 0; i < lights; ++i) {
      const double dx = (i % 3 - 1) * 7.3, dy = (i / 3 % 3 - 1) * 5.1;
      const double cosDec = std::cos(-5.4 * M_PI / 180);
      const WCSModel wcs = test::tanWcs(83.8 + dx * 2 / 3600 / cosDec, -5.4 + dy * 2 / 3600, 2, 0.1 * i, false,
                                        kWidth, kHeight);
      test::FieldLook look;
      look.background = 800;
      look.noise = 25;
      look.amplitude13 = 900;
      look.seed = static_cast<uint32_t>(i + 1);
      const std::vector<float> sky = test::renderSkyField(sky_, wcs, look).luminance();
      std::vector<float> frame(sky.size());
      for (size_t p = 0; p < frame.size(); ++p) frame[p] = kPedestal + sky[p] * vignetting(p);
      writeFrame("lights", i, withHotPixels(std::move(frame)));
    }
    std::mt19937 random(3);
    std::normal_distribution<float> darkNoise(0, 8), flatNoise(0, 60);
    for (int i = 0; i < darks; ++i) {
      std::vector<float> frame(static_cast<size_t>(kWidth) * kHeight);
      for (float& v : frame) v = kPedestal + darkNoise(random);
      writeFrame("darks", i, withHotPixels(std::move(frame)));
    }
    for (int i = 0; i < flats; ++i) {
      std::vector<float> frame(static_cast<size_t>(kWidth) * kHeight);
      for (size_t p = 0; p < frame.size(); ++p) frame[p] = kPedestal + 15000 * vignetting(p) + flatNoise(random);
      writeFrame("flats", i, std::move(frame));
    }
  }

  std::vector<std::string> files(const std::string& kind) const {
    std::vector<std::string> names;
    for (int i = 0; fs::exists(path(kind, i)); ++i) names.push_back(kind + "/" + path(kind, i).filename().string());
    return names;
  }

private:
  static float vignetting(size_t p) {
    const float x = static_cast<float>(p % kWidth) / kWidth - 0.5f, y = static_cast<float>(p / kWidth) / kHeight - 0.5f;
    return 1 - 0.6f * (x * x + y * y);
  }
  std::vector<float> withHotPixels(std::vector<float> frame) const {
    for (size_t p : hot_) frame[p] += 3000;
    return frame;
  }
  fs::path path(const std::string& kind, int i) const {
    return folder_ / kind / (kind.substr(0, kind.size() - 1) + "_" + std::to_string(i + 1) + ".fits");
  }
  void writeFrame(const std::string& kind, int i, const std::vector<float>& frame) const {
    FrameAstrometry astrometry;
    astrometry.exposureSec = kind == "flats" ? 2 : 120;
    astrometry.hasExposure = true;
    writeFits(path(kind, i).string(), kWidth, kHeight, 1, frame.data(), astrometry, nullptr, nullptr);
  }

  fs::path folder_;
  std::vector<test::SkyStar> sky_;
  std::vector<size_t> hot_;
};

// A project of three Sequence cards (lights, flats, darks) linked into a DSO Stacker,
// its stack shown.
void writeStackingProject(const fs::path& path, const Night& night) {
  const auto list = [&](const std::string& kind) {
    std::string text;
    for (const std::string& name : night.files(kind)) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text;
  };
  const auto sequence = [&](const char* id, const std::string& kind, int y) {
    return std::string("{\"id\": \"") + id + "\", \"type\": \"sequence\", \"version\": 1, \"enabled\": true, " +
           "\"position\": [24, " + std::to_string(y) + "], \"params\": null, \"projectState\": {\"files\": [" +
           list(kind) + "], \"currentIndex\": 0}}";
  };
  const auto link = [](const char* from, const char* port, const char* toPort) {
    return std::string("{\"fromNode\": \"") + from + "\", \"fromPort\": \"" + port +
           "\", \"toNode\": \"dsoStacker-00000004\", \"toPort\": \"" + toPort + "\"}";
  };
  std::ostringstream out;
  out << "{\"format\": \"kelvo.project\", \"version\": 5, \"projectId\": \"3c7d1e2a-6b54-4f1e-9a0d-2b8e6f4c1a97\",\n"
      << " \"graph\": {\"format\": \"kelvo.graph\", \"version\": 4, \"nodes\": [\n  "
      << sequence("sequence-00000001", "lights", 20) << ",\n  " << sequence("sequence-00000002", "flats", 130)
      << ",\n  " << sequence("sequence-00000003", "darks", 240) << ",\n"
      << "  {\"id\": \"dsoStacker-00000004\", \"type\": \"dsoStacker\", \"version\": 4, \"enabled\": true, "
         "\"position\": [230, 60], \"params\": {\"quality\": {}, \"debayer\": 0, \"dropSize\": 0.5}}],\n"
      << " \"links\": [" << link("sequence-00000001", "sequence", "lights") << ", "
      << link("sequence-00000002", "sequence", "flats") << ", " << link("sequence-00000003", "sequence", "darks")
      << "],\n \"pan\": [0, 0], \"preview\": {\"node\": \"dsoStacker-00000004\", \"port\": \"stack\", \"input\": false}},\n"
      << " \"viewport\": {\"zoom\": 1, \"pan\": [0, 0], \"window\": [0, 0, 1400, 1000], \"maximized\": false, "
         "\"panel\": 0.42}}\n";
  // Projects are stored as BSON.
  json::value project;
  std::string error;
  ASSERT_TRUE(project.from_string(out.str().c_str(), &error)) << error << "\n" << out.str();
  const std::vector<uint8_t> bytes = project.to_bytes();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class GuideTest : public test::ProgramFixture {
protected:
  GuideTest() : ProgramFixture(std::chrono::seconds(280), "guide walk") {}

  // Waits until the whole window shows the same picture twice in a row.
  std::vector<uint32_t> steadyWindow() {
    std::vector<uint32_t> before;
    EXPECT_TRUE(test::pollUntil(
        [&] {
          std::vector<uint32_t> now = driver.capture({0, 0}, kWindowSize);
          const bool steady = now == before;
          before = std::move(now);
          return steady;
        },
        60s))
        << "the window did not settle\n"
        << run.log();
    return before;
  }

  // Waits until the viewport shows a picture (many colours) that holds still.
  std::vector<uint32_t> pictureShown() {
    std::vector<uint32_t> before;
    EXPECT_TRUE(test::pollUntil(
        [&] {
          std::vector<uint32_t> now = driver.capture(kPictureOrigin, kPictureSize);
          const bool steady = now == before && std::set<uint32_t>(now.begin(), now.end()).size() > 20;
          before = std::move(now);
          return steady;
        },
        60s))
        << "no picture in the viewport\n"
        << run.log();
    return before;
  }

  // Waits until the rectangle's pixels differ from `before`.
  bool changesFrom(const std::vector<uint32_t>& before, vec2 origin, vec2 size) {
    return test::pollUntil([&] { return driver.capture(origin, size) != before; }, 60s);
  }

  // A press with the pointer resting on the spot first, as a user's does.
  void press(vec2 at, unsigned button = 1) {
    driver.move(at);
    driver.click(at, button);
  }

  // A night of 8 lights, 4 darks and 4 flats with its stacking project, opened in the
  // window.
  void openNight() {
    Night night(run.folder() / "night");
    night.write(8, 4, 4);
    const fs::path project = run.folder() / "night" / "night.kelvoproj";
    writeStackingProject(project, night);
    startShown({project.string()});
    steadyWindow();
  }

  // The steady window as scratch/guide/NAME.png.
  void keepPicture(const std::string& name) {
    const fs::path path = fs::path(KELVO_E2E_SCRATCH) / "guide" / (name + ".png");
    test::writeCapturePng(steadyWindow(), kWindowSize, path);
  }

};

TEST_F(GuideTest, AStarFieldWithItsHistogram) {
  const fs::path field =
      test::testDataFile("python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits");
  REQUIRE_INPUT(fs::exists(field), field << " missing (scripts/setup fetches it)");
  startShown({field.string()});
  const std::vector<uint32_t> opened = pictureShown();

  // The start-up flow: Image into Stretch. Stretch's Auto, then its output port to
  // show its result (the Stretch card fits its curve when it next evaluates).
  press(kStretchAuto);
  press(kStretchOutput);
  ASSERT_TRUE(changesFrom(opened, kPictureOrigin, kPictureSize)) << "the stretched result is not shown";
  const std::vector<uint32_t> plain = steadyWindow();

  // Right-click the image ▸ Histogram.
  press(kViewportCentre, 3);
  ASSERT_TRUE(changesFrom(plain, {0, 0}, kWindowSize)) << "no menu";
  press(viewportMenuRow(kViewportCentre, 3));
  EXPECT_NE(steadyWindow(), plain) << "no histogram";
  keepPicture("star-field");
}

TEST_F(GuideTest, ANightStackedWithDarksAndFlats) {
  ASSERT_NO_FATAL_FAILURE(openNight());

  const vec2 integrateCorner = kStackerIntegrate - vec2{40, 6};
  const std::vector<uint32_t> integrateDisabled = driver.capture(integrateCorner, {80, 12});
  press(kStackerRegister);
  ASSERT_TRUE(run.waitForLog("[stacker] register done", 120s)) << run.log();
  // Integrate takes a press once the card draws it enabled.
  ASSERT_TRUE(changesFrom(integrateDisabled, integrateCorner, {80, 12})) << run.log();
  const std::vector<uint32_t> nothingShown = driver.capture(kBarInfoOrigin, kBarInfoSize);
  press(kStackerIntegrate);
  ASSERT_TRUE(run.waitForLog("[stacker] stack saved", 120s)) << run.log();
  // Vignetting, hot pixels and camera units: every light still registers and stacks.
  EXPECT_NE(run.log().find("[stacker] integrate 8 frames"), std::string::npos) << run.log();
  // The new stack closes a strip opened before it is shown, so the strip opens after.
  ASSERT_TRUE(changesFrom(nothingShown, kBarInfoOrigin, kBarInfoSize)) << "the stack is not shown";
  const std::vector<uint32_t> beforeStrip = driver.capture(kStripBandOrigin, kStripBandSize);
  press(kStackerShowFrames);
  ASSERT_TRUE(changesFrom(beforeStrip, kStripBandOrigin, kStripBandSize)) << "no frame strip";
  keepPicture("stacking");
}

// The same night stacked while its lights are copied into the project's folder again
// (from the card, without their times): while a light is only partly there, Integrate
// says which one cannot be read and the registration and stack stay; once the copy
// ends, the same bytes under new times, Integrate stacks them without registering again.
TEST_F(GuideTest, ANightCopiedInWhileOpenKeepsItsWork) {
  ASSERT_NO_FATAL_FAILURE(openNight());
  const auto count = [this](const std::string& needle) {
    const std::string log = run.log();
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };

  const vec2 integrateCorner = kStackerIntegrate - vec2{40, 6};
  const std::vector<uint32_t> integrateDisabled = driver.capture(integrateCorner, {80, 12});
  press(kStackerRegister);
  ASSERT_TRUE(run.waitForLog("[stacker] register done", 120s)) << run.log();
  ASSERT_TRUE(changesFrom(integrateDisabled, integrateCorner, {80, 12})) << run.log();
  press(kStackerIntegrate);
  ASSERT_TRUE(run.waitForLog("[stacker] stack saved", 120s)) << run.log();
  pictureShown();

  // The copy has written the first lights and is part way through the third.
  const fs::path lights = run.folder() / "night" / "lights";
  std::vector<std::string> bytes;
  for (int i = 1; i <= 8; ++i) {
    std::ifstream in(lights / ("light_" + std::to_string(i) + ".fits"), std::ios::binary);
    bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto copy = [&](int i, size_t from, size_t to) {
    std::ofstream(lights / ("light_" + std::to_string(i) + ".fits"),
                  std::ios::binary | (from == 0 ? std::ios::trunc : std::ios::app))
        .write(bytes[size_t(i - 1)].data() + from, std::streamsize(to - from));
  };
  for (int i = 1; i <= 2; ++i) copy(i, 0, bytes[size_t(i - 1)].size());
  copy(3, 0, bytes[2].size() * 2 / 5);
  // The whole Integrate button without its progress bar (blue): each press below ends so.
  const auto integrateIdle = [&] {
    return test::pollUntil(
        [&] {
          for (const uint32_t pixel : driver.capture(kStackerIntegrate - vec2{64, 6}, {112, 12})) {
            const int red = int(pixel >> 16 & 0xff), blue = int(pixel & 0xff);
            if (blue > red + 40) return false;
          }
          return true;
        },
        60s);
  };
  press(kStackerIntegrate);
  ASSERT_TRUE(run.waitForLog("[stacker] integrate: light 3 '", 60s)) << run.log();
  EXPECT_NE(run.log().find("light_3.fits' cannot be read"), std::string::npos) << run.log();
  driver.move({900, 900});
  ASSERT_TRUE(integrateIdle()) << run.log();
  keepPicture("night-copied-in");
  EXPECT_EQ(count("dropped"), 0u) << run.log();
  EXPECT_EQ(count("cache removed"), 0u) << run.log();

  // The copy ends: every light holds the bytes it held, under a new time.
  copy(3, bytes[2].size() * 2 / 5, bytes[2].size());
  for (int i = 4; i <= 8; ++i) copy(i, 0, bytes[size_t(i - 1)].size());
  press(kStackerIntegrate);
  ASSERT_TRUE(test::pollUntil([&] { return count("[stacker] stack saved") == 2; }, 120s)) << run.log();
  EXPECT_EQ(count("[stacker] register done"), 1u) << run.log();
  EXPECT_EQ(count("dropped"), 0u) << run.log();
  EXPECT_NE(run.log().find("[stacker] registration kept: its files hold the pictures registered (8 written again)"),
            std::string::npos)
      << run.log();
  driver.move({900, 880});
  ASSERT_TRUE(integrateIdle()) << run.log();
  keepPicture("night-copied-in-stacked");
}

TEST_F(GuideTest, AFieldSolvedInTheAstrometryPanel) {
  // A synthetic sky around the Orion Nebula with the star database of that part of the
  // sky in the program's data folder, and a field of it whose FITS header holds its
  // pointing.
  test::SceneSpec spec;
  spec.width = 1200;
  spec.height = 900;
  spec.raDeg = 83.8;
  spec.decDeg = -5.4;
  spec.arcsecPerPixel = 2;
  spec.starsPerSquareDegree = 1500;
  const test::Scene scene = test::makeScene(spec, run.folder() / "scene");
  test::writeStarDatabase(run.folder() / "data" / "Kelvo" / "astap_catalog", "d05", scene.sky);
  test::FieldLook look;
  look.noise = 8;
  look.amplitude13 = 900;
  const std::vector<float> field = test::renderSkyField(scene.sky, scene.truth, look).luminance();
  FrameAstrometry astrometry;
  astrometry.wcs = scene.truth;
  const fs::path fits = run.folder() / "field.fits";
  writeFits(fits.string(), spec.width, spec.height, 1, field.data(), astrometry, nullptr, nullptr);
  // SIMBAD's answer for the field, in the program's cache (a test reaches no outside
  // server): the solved centre and radius name the cache entry, so the entries of the
  // neighbouring roundings are written too.
  const WCSField cone = scene.truth.toField();
  const std::string objects =
      "oid\tmain_id\tcatalog_id\tra\tdec\totype_txt\tdimmajor\tdimminor\tdimangle\tdist\n"
      "1\tM  42\tM 42\t83.82208\t-5.39111\tHII\t66\t60\t0\t0.02\n"
      "2\tM  43\tM 43\t83.88958\t-5.26667\tHII\t20\t15\t0\t0.15\n";
  for (int ra = -1; ra <= 1; ++ra) {
    for (int dec = -1; dec <= 1; ++dec) {
      for (int radius = -1; radius <= 1; ++radius) {
        const WCSField near{cone.raDeg + ra * 1e-3, cone.decDeg + dec * 1e-3, cone.radiusDeg + radius * 1e-4};
        const fs::path entry = run.folder() / "data" / "Kelvo" / "cache" / "simbad" / "tap" / "cone" /
                               (simbad_cone_cache_stem(near) + "_canonical.tsv");
        fs::create_directories(entry.parent_path());
        std::ofstream(entry) << objects;
      }
    }
  }
  startShown({fits.string()});
  pictureShown();
  const std::vector<uint32_t> plain = steadyWindow();

  // Right-click the image ▸ Astrometry.
  press(kViewportCentre, 3);
  ASSERT_TRUE(changesFrom(plain, {0, 0}, kWindowSize)) << "no menu";
  press(viewportMenuRow(kViewportCentre, 4));
  ASSERT_TRUE(run.waitForLog("SIMBAD tap cache hit", 120s)) << run.log();
  keepPicture("astrometry");
  EXPECT_EQ(run.log().find("GET https://"), std::string::npos) << run.log();
}

}  // namespace
}  // namespace kelvo
