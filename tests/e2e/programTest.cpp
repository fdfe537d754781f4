// The real program on an X server of the test's own (Xvfb, no window manager), driven
// with XTest like a user: the command line's export, the window's close button and
// the exit code; wheel zoom and double-click in the viewport; adding a node from the
// node editor's menu; the start-up flow's Image card choosing a file; folders and a
// project dropped on the window; Copy Image read back by xclip; Save As through the
// dialog and the project reopened at the next start; quitting with unsaved work; a
// start-up failure alerted with a non-zero exit; a double click made while a long
// frame loads a large file; a slider on another node moved while a stack integrates;
// frame keys pressed faster than the frame strip loads frames.
// Oracles are log lines, pixels, files, the clipboard and exit codes; every wait is a
// bounded poll.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../astrometry/plateSolver/solverScene.h"
#include "astrometry/views/astrometryViews.h"
#include "common/json.h"
#include "common/pngDecode.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/pngFile.h"
#include "nodes/graph.h"
#include "nodes/nodeFactory.h"
#include "nodes/port.h"
#include "project/projectDocument.h"
#include "ui/views/nodeLinks.h"
#include "process.h"
#include "programFixture.h"
#include "programRun.h"
#include "requireInput.h"
#include "stackingProjectLayout.h"
#include "testData.h"
#include "watchdog.h"
#include "windowPing.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// The window's layout at its default size of 1400 x 1000 points.
constexpr vec2 kCloseButton{1382, 16};
constexpr vec2 kViewportCentre{700, 360};
constexpr vec2 kProjectButton{46, 700};
// The shipped flow's Image card: its header's icon, which asks for a file.
constexpr vec2 kImageCardIcon{170, 780};
// The project menu opens under the button: New, Open, a separator, Save, Save As.
constexpr vec2 kOpenRow{100, 745};
constexpr vec2 kSaveAsRow{100, 798};
constexpr float kWindowHeight = 1000;
constexpr float kMenuRow = 22;
constexpr float kMenuSeparator = 9;
constexpr float kMenuMargin = 4;

using namespace test::stackingProject;
// The band above the bottom panel where the frame strip opens, and a point of its graph.
constexpr vec2 kStripBandOrigin{0, 480};
constexpr vec2 kStripBandSize{1400, 200};
constexpr vec2 kStripGraph{700, 600};
// On the Adjustments card: the Saturation slider.
constexpr vec2 kSaturationSlider{60, 135};

const std::filesystem::path kXclip = "/usr/bin/xclip";

// A PNG of 8 x 8 blocks of random colors.
std::vector<uint8_t> writeBlocks(const std::filesystem::path& path, int width, int height) {
  std::mt19937 random(11);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  std::vector<uint8_t> blocks(static_cast<size_t>((width + 7) / 8) * ((height + 7) / 8) * 3);
  for (uint8_t& b : blocks) b = static_cast<uint8_t>(random());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
            blocks[(static_cast<size_t>(y / 8) * ((width + 7) / 8) + x / 8) * 3 + c];
    }
  }
  writePNG(path.string(), width, height, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  return rgb;
}

// Ten mono float lights of a star field (1200 x 900) dithered by a few pixels, seen
// through a vignetted flat over a dark level, three darks and three flats; a project
// with the three sequences linked into a DSO Stacker, and a picture of random blocks
// through Adjustments, whose result the viewport shows. Cards are placed by their
// nodes' positions. Gives the project's path.
std::filesystem::path writeStackingProject(const std::filesystem::path& folder) {
  constexpr int kWidth = 1200, kHeight = 900, kLights = 10;
  constexpr float kDark = 0.03f, kSky = 0.1f;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(30, kWidth - 30), brightness(0.2f, 0.8f);
  struct Spot {
    float x, y, peak;
  };
  std::vector<Spot> stars(120);
  for (Spot& star : stars) star = {place(random), place(random) * kHeight / kWidth, brightness(random)};
  const auto vignette = [&](int x, int y) {
    const float dx = (x - kWidth / 2.0f) / kWidth, dy = (y - kHeight / 2.0f) / kWidth;
    return 1.0f - 0.8f * (dx * dx + dy * dy);
  };
  std::normal_distribution<float> noise(0, 0.004f);
  const auto write = [&](const std::filesystem::path& path, const std::vector<float>& grey) {
    writeFits(path.string(), kWidth, kHeight, 1, grey.data(), FrameAstrometry{}, nullptr, nullptr);
    return path.string();
  };
  std::vector<float> grey(static_cast<size_t>(kWidth) * kHeight);
  json::value lights(json::type::array), darks(json::type::array), flats(json::type::array);
  for (int k = 0; k < kLights; ++k) {
    const float dx = 2.5f * static_cast<float>(k % 4), dy = 1.5f * static_cast<float>(k / 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) grey[static_cast<size_t>(y) * kWidth + x] = kSky;
    for (const Spot& star : stars) {
      const float cx = star.x + dx, cy = star.y + dy;
      for (int y = static_cast<int>(cy) - 6; y <= static_cast<int>(cy) + 6; ++y)
        for (int x = static_cast<int>(cx) - 6; x <= static_cast<int>(cx) + 6; ++x) {
          if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
          const float r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          grey[static_cast<size_t>(y) * kWidth + x] += star.peak * std::exp(-r2 / (2 * 1.6f * 1.6f));
        }
    }
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        float& v = grey[static_cast<size_t>(y) * kWidth + x];
        v = v * vignette(x, y) + kDark + noise(random);
      }
    lights.append(write(folder / ("light" + std::to_string(k) + ".fits"), grey));
  }
  for (int k = 0; k < 3; ++k) {
    for (float& v : grey) v = kDark + noise(random);
    darks.append(write(folder / ("dark" + std::to_string(k) + ".fits"), grey));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) grey[static_cast<size_t>(y) * kWidth + x] = 0.5f * vignette(x, y) + noise(random);
    flats.append(write(folder / ("flat" + std::to_string(k) + ".fits"), grey));
  }
  const std::filesystem::path picture = folder / "blocks.png";
  writeBlocks(picture, 400, 300);

  json::value nodes(json::type::array);
  const auto add = [&nodes](const char* id, const char* type, int version, vec2 at, json::value params,
                            json::value state) {
    json::value entry;
    entry("id") = id;
    entry("type") = type;
    entry("version") = version;
    entry("enabled") = true;
    entry("position") = json::value{static_cast<double>(at.x), static_cast<double>(at.y)};
    entry("params") = std::move(params);
    if (state.get_type() != json::type::null) entry("projectState") = std::move(state);
    nodes.append(std::move(entry));
  };
  const auto files = [](json::value list) {
    json::value state;
    state("files") = std::move(list);
    state("currentIndex") = 0;
    return state;
  };
  json::value stacker;
  stacker("quality") = json::value(json::type::object);
  stacker("debayer") = 0;
  json::value image;
  image("file") = picture.string();
  add("sequence-00000001", "sequence", 1, kLightsNode, {}, files(std::move(lights)));
  add("sequence-00000002", "sequence", 1, kFlatsNode, {}, files(std::move(flats)));
  add("sequence-00000003", "sequence", 1, kDarksNode, {}, files(std::move(darks)));
  add("dsoStacker-00000004", "dsoStacker", 4, kStackerNode, std::move(stacker), {});
  add("image-00000005", "image", 1, kPictureNode, {}, std::move(image));
  add("adjustments-00000006", "adjustments", 1, kAdjustmentsNode, json::value(json::type::object), {});
  json::value links(json::type::array);
  const auto link = [&links](const char* from, const char* fromPort, const char* to, const char* toPort) {
    json::value entry;
    entry("fromNode") = from;
    entry("fromPort") = fromPort;
    entry("toNode") = to;
    entry("toPort") = toPort;
    links.append(std::move(entry));
  };
  link("sequence-00000001", "sequence", "dsoStacker-00000004", "lights");
  link("sequence-00000002", "sequence", "dsoStacker-00000004", "flats");
  link("sequence-00000003", "sequence", "dsoStacker-00000004", "darks");
  link("image-00000005", "image", "adjustments-00000006", "image");
  json::value graph;
  graph("format") = "kelvo.graph";
  graph("version") = 4;
  graph("nodes") = std::move(nodes);
  graph("links") = std::move(links);
  graph("pan") = json::value{0.0, 0.0};
  json::value preview;
  preview("node") = "adjustments-00000006";
  preview("port") = "image";
  preview("input") = false;
  graph("preview") = std::move(preview);
  json::value project;
  project("format") = "kelvo.project";
  project("version") = 5;
  project("projectId") = "0e2e57ac-0000-4000-8000-000000000001";
  project("graph") = std::move(graph);
  const std::vector<uint8_t> bytes = project.to_bytes();
  const std::filesystem::path path = folder / "stacking.kelvoproj";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

size_t at(const std::string& text, const std::string& needle) {
  const size_t position = text.find(needle);
  EXPECT_NE(position, std::string::npos) << "missing: " << needle << "\n" << text;
  return position;
}

class ProgramTest : public test::ProgramFixture {
protected:
  ProgramTest() : ProgramFixture(std::chrono::seconds(240), "program test") {}

  // Whether a picture of random blocks shows in the rectangle (many colors) and stays
  // the same over two captures; `shown` takes the last capture.
  bool pictureShown(vec2 origin, vec2 size, std::vector<uint32_t>& shown) {
    shown.clear();
    return test::pollUntil(
        [&] {
          std::vector<uint32_t> now = driver.capture(origin, size);
          const bool steady = now == shown && std::set<uint32_t>(now.begin(), now.end()).size() > 20;
          shown = std::move(now);
          return steady;
        },
        30s);
  }

  // The window's pixels in a rectangle changed from `before` within the limit.
  bool changesFrom(const std::vector<uint32_t>& before, vec2 origin, vec2 size) {
    return test::pollUntil([&] { return driver.capture(origin, size) != before; }, 30s);
  }

};

TEST_F(ProgramTest, CommandLineExportStaysOpenAndTheCloseButtonQuits) {
  const std::filesystem::path fits =
      test::testDataFile("python3-astroquery/usr/lib/python3/dist-packages/astroquery/magpis/tests/data/image.fits");
  REQUIRE_INPUT(std::filesystem::exists(fits), "astroquery's MAGPIS sample FITS (python3-astroquery)");
  const std::string output = (run.folder() / "out.png").string();
  startShown({fits.string(), output});
  ASSERT_TRUE(run.waitForLog("[export] export '" + output + "'")) << run.log();
  ASSERT_TRUE(test::pollUntil([&] { return std::filesystem::exists(output); }, 30s));
  // The save runs in the background: poll until the whole file decodes.
  PngImage png;
  ASSERT_TRUE(test::pollUntil(
      [&] {
        try {
          png = readPNG(output);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      30s));
  EXPECT_EQ(png.width, 300);
  EXPECT_EQ(png.height, 300);
  // The FITS frame is linear: its PNG holds the data as sRGB values, and standard
  // error says so.
  EXPECT_NE(run.output().find("<WARNING> [export] PNG is integer sRGB. This frame is linear, so the file will not "
                             "match the data."),
            std::string::npos)
      << run.output();
  // The window stayed; its close button ends the program in order.
  EXPECT_TRUE(run.running());
  driver.click(kCloseButton);
  const auto code = run.waitForExit();
  ASSERT_TRUE(code.has_value()) << run.log();
  EXPECT_EQ(*code, 0);
  const std::string log = run.log();
  const size_t loopEnded = at(log, "[main] loop ended");
  const size_t shuttingDown = at(log, "[app] shutting down");
  const size_t shutDown = at(log, "[app] shut down");
  const size_t exit = at(log, "[main] exit 0");
  EXPECT_LT(loopEnded, shuttingDown);
  EXPECT_LT(shuttingDown, shutDown);
  EXPECT_LT(shutDown, exit);
}

TEST_F(ProgramTest, WheelZoomsAndDoubleClickFits) {
  const std::filesystem::path picture = run.folder() / "blocks.png";
  writeBlocks(picture, 1200, 900);
  startShown({picture.string()});
  const vec2 origin = kViewportCentre - vec2{150, 100};
  const vec2 size{300, 200};
  std::vector<uint32_t> fitted;
  ASSERT_TRUE(pictureShown(origin, size, fitted)) << run.log();

  // The picture is already drawn larger than 1:1 when fitted: the wheel zooms out.
  driver.wheel(kViewportCentre, false, 2);
  ASSERT_TRUE(changesFrom(fitted, origin, size)) << "the wheel did not zoom";
  const std::vector<uint32_t> zoomed = driver.capture(origin, size);

  // Timed by the X server: a slow frame between the presses does not split it.
  driver.doubleClick(kViewportCentre);
  EXPECT_TRUE(test::pollUntil([&] { return driver.capture(origin, size) == fitted; }, 30s))
      << "double-click did not fit the image again";
  EXPECT_NE(driver.capture(origin, size), zoomed);
}

// Clicks `at` with `button` and waits until the menu it opens shows around `row`, the
// row to pick next: a slow frame can outlast any fixed wait.
void openMenu(test::XDriver& driver, vec2 at, unsigned button, vec2 row) {
  const vec2 origin = row - vec2{40, 8};
  const vec2 size{80, 16};
  const std::vector<uint32_t> before = driver.capture(origin, size);
  driver.click(at, button);
  ASSERT_TRUE(test::pollUntil([&] { return driver.capture(origin, size) != before; }, 30s)) << "no menu";
}

// Adds a node of the type from the node editor's menu opened at `spot` (window
// points), which is where its card's top-left corner lands.
void addFromMenu(test::XDriver& driver, vec2 spot, const std::string& typeId) {
  int rows = 0;
  int row = -1;
  for (const NodeType& type : NodeFactory::types()) {
    if (!NodeFactory::creatable(type.id)) continue;
    if (type.id == typeId) row = rows;
    ++rows;
  }
  ASSERT_GE(row, 0) << typeId;
  // The menu: "Add ..." rows, a separator, "Fit View" and "Save Flow...", kept inside
  // the window.
  const float height = static_cast<float>(rows + 2) * kMenuRow + kMenuSeparator;
  const float top = std::min(spot.y, kWindowHeight - kMenuMargin - height);
  const vec2 pick{spot.x + 60, top + kMenuRow * static_cast<float>(row) + kMenuRow / 2};
  openMenu(driver, spot, 3, pick);
  if (testing::Test::HasFatalFailure()) return;
  driver.click(pick);
}

// A color channel of 0xRRGGBB.
int channel(uint32_t rgb, int c) { return static_cast<int>((rgb >> (16 - 8 * c)) & 0xff); }

// Whether adding a node of the type at `spot` from the editor's menu closes the menu
// and draws a card there.
bool addsCard(test::XDriver& driver, vec2 spot, const std::string& typeId) {
  const vec2 cardProbe = spot + vec2{10, 6};
  const vec2 cardSize{100, 20};
  // Inside the menu while it is open, above the card.
  const vec2 menuOnly = spot + vec2{180, -40};
  const std::vector<uint32_t> before = driver.capture(cardProbe, cardSize);
  const uint32_t menuOnlyBefore = driver.pixel(menuOnly);
  addFromMenu(driver, spot, typeId);
  return test::pollUntil(
      [&] { return driver.pixel(menuOnly) == menuOnlyBefore && driver.capture(cardProbe, cardSize) != before; },
      30s);
}

TEST_F(ProgramTest, NodeEditorMenuAddsNodesAndADraggedLinkIsDrawn) {
  startShown({});
  // Free spots right of the shipped flow's nodes, on one row: the link between them
  // is then a straight line.
  const vec2 imageSpot{700, 780};
  const vec2 adjustSpot{1000, 780};
  ASSERT_TRUE(addsCard(driver, imageSpot, "image")) << "no image card";
  ASSERT_TRUE(addsCard(driver, adjustSpot, "adjustments")) << "no adjustments card";

  // A card's top-left corner is its node's place; the connectors sit on the card's
  // edges, in the row below the title (20 points high): the image card is 140 wide.
  const vec2 output = imageSpot + vec2{140, 30};
  const vec2 input = adjustSpot + vec2{0, 30};
  const vec2 middle{(output.x + input.x) / 2, output.y};
  const uint32_t plain = driver.pixel(middle);
  driver.drag(output, input);
  const vec4 color = ui::portColor(Port{}, ImageDomain::either);
  const float rgb[3] = {color.x, color.y, color.z};
  uint32_t linked = 0;
  const bool drawn = test::pollUntil(
      [&] {
        linked = driver.pixel(middle);
        for (int c = 0; c < 3; ++c) {
          const float expected = 255 * 0.7f * rgb[c] + 0.3f * static_cast<float>(channel(plain, c));
          if (std::abs(static_cast<float>(channel(linked, c)) - expected) > 4) return false;
        }
        return true;
      },
      30s);
  EXPECT_TRUE(drawn) << std::hex << "link pixel " << linked << " over " << plain;
}

TEST_F(ProgramTest, TheStartupFlowsImageCardShowsTheChosenFile) {
  const std::filesystem::path picture = run.folder() / "blocks.png";
  writeBlocks(picture, 1200, 900);
  run.answerDialogs(picture.string());
  startShown({});
  const vec2 origin = kViewportCentre - vec2{150, 100};
  const vec2 size{300, 200};
  const std::vector<uint32_t> empty = driver.capture(origin, size);
  driver.click(kImageCardIcon);
  ASSERT_TRUE(test::pollUntil([&] { return run.dialogCalls().find("--file-selection") != std::string::npos; }, 30s))
      << "the card asked for no file";
  ASSERT_TRUE(changesFrom(empty, origin, size)) << run.log();
  std::vector<uint32_t> shown;
  EXPECT_TRUE(pictureShown(origin, size, shown)) << run.log();
}

TEST_F(ProgramTest, QuittingWithUnsavedWorkSavesThroughSaveAs) {
  const std::filesystem::path picture = run.folder() / "small.png";
  writeBlocks(picture, 64, 48);
  startShown({picture.string()});
  EXPECT_EQ(driver.title(), "Kelvo");
  ASSERT_TRUE(addsCard(driver, {700, 780}, "adjustments")) << "no adjustments card";
  ASSERT_TRUE(test::pollUntil([&] { return driver.title() == "*Kelvo"; }, 30s)) << driver.title();

  // The stand-in answers the question with Save, and Save As with the name.
  const std::string chosen = (run.folder() / "kept").string();
  const std::string project = chosen + ".kelvoproj";
  run.answerDialogs(chosen);
  driver.click(kCloseButton);
  const auto code = run.waitForExit();
  ASSERT_TRUE(code.has_value()) << run.log() << run.dialogCalls();
  EXPECT_EQ(*code, 0);
  const std::string calls = run.dialogCalls();
  EXPECT_LT(at(calls, "--question"), at(calls, "--save"));
  EXPECT_NE(run.log().find("project saved: " + project), std::string::npos) << run.log();

  // The next start reopens it, nothing unsaved.
  startShown({});
  EXPECT_TRUE(run.waitForLog("project opened: " + project, 30s)) << run.log();
  EXPECT_TRUE(test::pollUntil([&] { return driver.title() == "kept"; }, 30s)) << driver.title();
  driver.click(kCloseButton);
  EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
  EXPECT_EQ(run.dialogCalls().find("--question", at(run.dialogCalls(), "--save")), std::string::npos);
}

TEST_F(ProgramTest, DroppedFoldersBecomeCardsAndADroppedProjectAsksAboutUnsavedWork) {
  std::vector<std::string> folders;
  for (const char* name : {"lights", "darks", "flats"}) {
    const std::filesystem::path folder = run.folder() / name;
    std::filesystem::create_directories(folder);
    for (int k = 0; k < 3; ++k) writeBlocks(folder / ("f" + std::to_string(k) + ".png"), 64, 48);
    folders.push_back(folder.string());
  }
  const std::string other = (run.folder() / "other.kelvoproj").string();
  ProjectDocument::saveProject(other, Graph(), ProjectUiState{}, ProjectDocument::makeProjectId());
  startShown({});
  for (const std::string& folder : folders) ASSERT_TRUE(driver.dropPaths(kViewportCentre, {folder})) << folder;
  ASSERT_TRUE(test::pollUntil([&] { return driver.title() == "*Kelvo"; }, 30s)) << driver.title();

  // The stand-in answers the question with Save, and Save As with the name.
  const std::string kept = (run.folder() / "kept").string();
  run.answerDialogs(kept);
  ASSERT_TRUE(driver.dropPaths(kViewportCentre, {other}));
  ASSERT_TRUE(run.waitForLog("project opened: " + other)) << run.log() << run.dialogCalls();
  const std::string calls = run.dialogCalls();
  EXPECT_LT(at(calls, "--text=The project has unsaved changes. Save them before opening another project?"),
            at(calls, "--save"));
  const std::string log = run.log();
  EXPECT_LT(at(log, "project saved: " + kept + ".kelvoproj"), at(log, "project opened: " + other));
  EXPECT_TRUE(test::pollUntil([&] { return driver.title() == "other"; }, 30s)) << driver.title();
}

TEST_F(ProgramTest, CopyImageReachesOtherPrograms) {
  REQUIRE_INPUT(std::filesystem::exists(kXclip), "xclip");
  const std::filesystem::path picture = run.folder() / "small.png";
  const std::vector<uint8_t> rgb = writeBlocks(picture, 64, 48);
  startShown({picture.string()});
  std::vector<uint32_t> shown;
  ASSERT_TRUE(pictureShown(kViewportCentre - vec2{50, 50}, {100, 100}, shown)) << run.log();
  const vec2 menuAt{400, 200};
  ASSERT_NO_FATAL_FAILURE(openMenu(driver, menuAt, 3, menuAt + vec2{60, 11}));
  driver.click(menuAt + vec2{60, 11});  // "Copy Image"

  std::string bytes;
  const bool copied = test::pollUntil(
      [&] {
        const std::atomic<bool> never{false};
        const ProcessResult result = runCaptured(kXclip, {"-selection", "clipboard", "-t", "image/png", "-o"}, {},
                                                 never, {size_t(64) << 20, false});
        if (result.exitCode != 0 || result.output.empty()) return false;
        bytes = result.output;
        return true;
      },
      30s);
  ASSERT_TRUE(copied) << run.log();
  const PngImage png = readPNG(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(png.width, 64);
  EXPECT_EQ(png.height, 48);
  ASSERT_EQ(png.channels, 3);
  // An 8-bit picture is shown as it is in Auto mode: the same bytes come back.
  EXPECT_TRUE(png.pixels == rgb);
}

// A desktop pings a window the user clicks and offers to end one that does not answer:
// with Project > Open left open the window goes on answering, and a quit signal still
// ends the dialog and the program at once.
TEST_F(ProgramTest, TheWindowAnswersWhileADialogIsOpen) {
  const std::filesystem::path picture = run.folder() / "small.png";
  writeBlocks(picture, 64, 48);
  startShown({picture.string()});
  run.holdDialogs();
  ASSERT_NO_FATAL_FAILURE(openMenu(driver, kProjectButton, 1, kOpenRow));
  driver.click(kOpenRow);
  ASSERT_TRUE(test::pollUntil([&] { return !run.heldDialogs().empty(); }, 30s)) << run.log();
  Display* desktop = XOpenDisplay(nullptr);
  ASSERT_TRUE(desktop);
  int answered = 0;
  for (int k = 0; k < 3; ++k) answered += test::windowAnswersPing(desktop, driver.window(), 10s);
  XCloseDisplay(desktop);
  EXPECT_EQ(answered, 3) << "the window did not answer while the dialog was open";
  EXPECT_EQ(run.heldDialogs().size(), 1u);
  run.signal(SIGTERM);
  EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.log();
  EXPECT_EQ(::kill(run.heldDialogs().front(), 0), -1);
}

TEST_F(ProgramTest, SaveAsThenTheNextStartReopensTheProject) {
  const std::filesystem::path picture = run.folder() / "small.png";
  writeBlocks(picture, 64, 48);
  startShown({picture.string()});
  const std::string chosen = (run.folder() / "saved").string();
  const std::string project = chosen + ".kelvoproj";
  run.answerDialogs(chosen);
  ASSERT_NO_FATAL_FAILURE(openMenu(driver, kProjectButton, 1, kSaveAsRow));
  driver.click(kSaveAsRow);
  ASSERT_TRUE(run.waitForLog("project saved: " + project, 30s)) << run.log() << run.dialogCalls();
  EXPECT_NE(run.dialogCalls().find("--save"), std::string::npos);
  run.signal(SIGTERM);
  const auto first = run.waitForExit();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 0);

  startShown({});
  EXPECT_TRUE(run.waitForLog("project opened: " + project, 30s)) << run.log();
  run.signal(SIGTERM);
  EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
}

TEST_F(ProgramTest, EmptyResourceFolderIsAlertedWithAFailingExit) {
  // The program beside an empty resource folder: a link to the built one, so that
  // it finds its resources beside the link (a copy when links cannot be made).
  const std::filesystem::path scratch = std::filesystem::path(KELVO_E2E_SCRATCH) / run.folder().filename();
  std::filesystem::create_directories(scratch / "resources");
  const std::filesystem::path program = scratch / "kelvo";
  std::error_code ec;
  std::filesystem::create_hard_link(KELVO_PROGRAM, program, ec);
  if (ec) std::filesystem::copy_file(KELVO_PROGRAM, program);
  // The shared libraries the program finds beside itself come along.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KELVO_PROGRAM).parent_path())) {
    if (entry.path().filename().string().find(".so") == std::string::npos) continue;
    std::filesystem::create_hard_link(entry.path(), scratch / entry.path().filename(), ec);
    if (ec) std::filesystem::copy_file(entry.path(), scratch / entry.path().filename());
  }
  run.start({}, program);
  const auto code = run.waitForExit();
  std::filesystem::remove_all(scratch, ec);
  ASSERT_TRUE(code.has_value()) << run.log();
  EXPECT_NE(*code, 0);
  const std::string calls = run.dialogCalls();
  EXPECT_NE(calls.find("--error"), std::string::npos) << calls;
  EXPECT_NE(calls.find("resource"), std::string::npos) << calls;
  EXPECT_NE(run.log().find("<ERROR>"), std::string::npos) << run.log();
  EXPECT_NE(run.log().find("[main] exit 1"), std::string::npos) << run.log();
}

// The window's picture as a PNG in the build's scratch folder, for a person to look at.
std::filesystem::path writeShot(test::XDriver& driver, const std::string& name) {
  const std::filesystem::path shot = std::filesystem::path(KELVO_E2E_SCRATCH) / name;
  test::writeCapturePng(driver.capture({0, 0}, {1400, kWindowHeight}), {1400, kWindowHeight}, shot);
  return shot;
}

// A star field of 800 x 600 with its WCS in the FITS header (the panel's hint), in the
// run's folder.
std::filesystem::path writeField(const std::filesystem::path& folder) {
  test::SceneSpec spec;
  spec.width = 800;
  spec.height = 600;
  const test::Scene scene = test::makeScene(spec, folder);
  std::vector<float> rgb;
  for (size_t p = 0; p < scene.field.rgba.size(); ++p)
    if (p % 4 != 3) rgb.push_back(scene.field.rgba[p] / 65535);
  FrameAstrometry astrometry;
  astrometry.wcs = scene.truth;
  const std::filesystem::path fits = folder / "field.fits";
  writeFits(fits.string(), spec.width, spec.height, 3, rgb.data(), astrometry, nullptr, nullptr);
  return fits;
}

// Opens the astrometry panel over the steady image and waits for the FWHM grid's rings
// in the star color: pixels that changed and are now near that color. Whether more than
// 60 showed; `count` takes their number.
bool astrometryRingsShown(test::XDriver& driver, int& count) {
  const vec2 origin = kViewportCentre - vec2{330, 250};
  const vec2 size{660, 500};
  std::vector<uint32_t> before;
  if (!test::pollUntil(
          [&] {
            std::vector<uint32_t> now = driver.capture(origin, size);
            const bool steady = now == before;
            before = std::move(now);
            return steady;
          },
          30s))
    return false;

  // The viewport's menu: "Copy Image", a separator, two zoom rows, a separator,
  // "Histogram", then "Astrometry".
  driver.click(kViewportCentre, 3);
  // The menu is open once it shows over the steady image.
  if (!test::pollUntil([&] { return driver.capture(origin, size) != before; }, 30s)) return false;
  driver.click({kViewportCentre.x + 60, kViewportCentre.y + 4 * kMenuRow + 2 * kMenuSeparator + kMenuRow / 2});

  const vec4 color = ui::kStarMarkerColor;
  return test::pollUntil(
      [&] {
        count = 0;
        const std::vector<uint32_t> now = driver.capture(origin, size);
        for (size_t i = 0; i < now.size(); ++i) {
          if (now[i] == before[i]) continue;
          bool near = true;
          for (int c = 0; c < 3; ++c) {
            const float target = 255 * (c == 0 ? color.x : c == 1 ? color.y : color.z);
            near = near && std::abs(static_cast<float>(channel(now[i], c)) - target) < 60;
          }
          count += near ? 1 : 0;
        }
        return count > 60;
      },
      90s);
}

TEST_F(ProgramTest, TheAstrometryPanelDrawsTheSkyOverlayOnTheField) {
  // The star database in the program's data folder holds another part of the sky: the
  // solve fails, so the program never goes on to ask SIMBAD (a test reaches no outside
  // server), and the overlay shows the FWHM grid of the detected stars.
  test::SkySpec elsewhere;
  elsewhere.raDeg = 20;
  elsewhere.decDeg = -40;
  test::writeStarDatabase(run.folder() / "data" / "Kelvo" / "astap_catalog", "d05", test::syntheticSky(elsewhere));
  startShown({writeField(run.folder()).string()});
  int starPixels = 0;
  const bool drawn = astrometryRingsShown(driver, starPixels);
  const std::filesystem::path shot = writeShot(driver, "astrometry-overlay.png");
  EXPECT_TRUE(drawn) << starPixels << " star-colored pixels; " << shot << "\n" << run.log();
}

// Without a star database the panel still measures the stars (their FWHM grid shows)
// and says where to install the database; the picture is kept for a person to read.
TEST_F(ProgramTest, TheAstrometryPanelWithoutAStarDatabaseMeasuresTheStars) {
  startShown({writeField(run.folder()).string()});
  int starPixels = 0;
  const bool drawn = astrometryRingsShown(driver, starPixels);
  const std::filesystem::path shot = writeShot(driver, "astrometry-no-database.png");
  EXPECT_TRUE(drawn) << starPixels << " star-colored pixels; " << shot << "\n" << run.log();
}

// A stack of lights with darks and flats runs in the window; a slider moved on another
// node's card while Integrate runs changes the preview before the stack is saved: the
// stacking job hands the GPU back between its frames.
TEST_F(ProgramTest, APreviewFollowsItsSliderWhileAStackIntegrates) {
  startShown({writeStackingProject(run.folder()).string()});
  ASSERT_TRUE(run.waitForLog("project opened: ", 30s)) << run.log();
  const vec2 origin = kViewportCentre - vec2{100, 75};
  const vec2 size{200, 150};
  std::vector<uint32_t> shown;
  ASSERT_TRUE(pictureShown(origin, size, shown)) << run.log();

  const vec2 stacker = kEditorOrigin + kStackerNode;
  const vec2 integrate = stacker + kIntegrateButton;
  const vec2 integrateCorner = integrate - vec2{40, 6};
  const std::vector<uint32_t> integrateDisabled = driver.capture(integrateCorner, {80, 12});
  // The pointer rests on each button before the press, as a user's does.
  driver.move(stacker + kRegisterButton);
  driver.click(stacker + kRegisterButton);
  ASSERT_TRUE(run.waitForLog("[stacker] register done", 180s)) << run.log();
  // Integrate takes a press once the card draws it enabled.
  ASSERT_TRUE(changesFrom(integrateDisabled, integrateCorner, {80, 12})) << run.log();
  driver.move(integrate);
  driver.click(integrate);
  ASSERT_TRUE(run.waitForLog("frames, bias", 120s)) << run.log();
  const vec2 slider = kEditorOrigin + kAdjustmentsNode + kSaturationSlider;
  driver.drag(slider, slider + vec2{40, 0});
  ASSERT_TRUE(changesFrom(shown, origin, size)) << run.log();
  EXPECT_EQ(run.log().find("[stacker] stack saved"), std::string::npos)
      << "the preview changed only after the stack\n" << run.log();
  writeShot(driver, "stacking-slider-moved.png");
  EXPECT_TRUE(run.waitForLog("[stacker] stack saved", 180s)) << run.log();
}

// Save As of a registered stacking project into a new folder, and the next start
// reopens the copy: its cache brought the masters, so Register measures the lights
// without building either master again.
TEST_F(ProgramTest, SaveAsCarriesTheMastersToTheNextStart) {
  startShown({writeStackingProject(run.folder()).string()});
  ASSERT_TRUE(run.waitForLog("project opened: ", 30s)) << run.log();
  const vec2 registerButton = kEditorOrigin + kStackerNode + kRegisterButton;
  driver.move(registerButton);
  driver.click(registerButton);
  ASSERT_TRUE(run.waitForLog("[stacker] register done", 180s)) << run.log();
  ASSERT_NE(run.log().find("[stacker] calibration cache saved"), std::string::npos) << run.log();

  const std::string chosen = (run.folder() / "copy" / "night").string();
  const std::string project = chosen + ".kelvoproj";
  run.answerDialogs(chosen);
  ASSERT_NO_FATAL_FAILURE(openMenu(driver, kProjectButton, 1, kSaveAsRow));
  driver.click(kSaveAsRow);
  ASSERT_TRUE(run.waitForLog("project saved: " + project, 30s)) << run.log() << run.dialogCalls();
  run.signal(SIGTERM);
  ASSERT_EQ(run.waitForExit(), std::optional<int>(0));

  startShown({});
  ASSERT_TRUE(run.waitForLog("project opened: " + project, 30s)) << run.log();
  EXPECT_NE(run.log().find("[stacker] registration restored"), std::string::npos) << run.log();
  EXPECT_NE(run.log().find("[stacker] calibration cache restored"), std::string::npos) << run.log();
  driver.move(registerButton);
  driver.click(registerButton);
  ASSERT_TRUE(run.waitForLog("[stacker] register done", 180s)) << run.log();
  EXPECT_EQ(run.log().find("[stacker] calibration cache saved"), std::string::npos) << run.log();
  run.signal(SIGTERM);
  EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
}

// Frame keys pressed faster than frames load over the frame strip: the window reads
// every key while frames load, and loads the frames chosen when a load can start, the
// last one chosen last.
TEST_F(ProgramTest, FrameKeysFasterThanLoadsEndOnTheLastFrameChosen) {
  startShown({writeStackingProject(run.folder()).string()});
  ASSERT_TRUE(run.waitForLog("project opened: ", 30s)) << run.log();
  const std::vector<uint32_t> closed = driver.capture(kStripBandOrigin, kStripBandSize);
  const vec2 showFrames = kEditorOrigin + kStackerNode + kShowFramesButton;
  driver.move(showFrames);
  driver.click(showFrames);
  ASSERT_TRUE(changesFrom(closed, kStripBandOrigin, kStripBandSize)) << "no frame strip\n" << run.log();
  ASSERT_TRUE(run.waitForLog("light0.fits': ", 60s)) << run.log();

  // Ten lights: End and Home in turn, then → four times, which ends on light4, a frame
  // no key chose before.
  const size_t start = run.log().size();
  driver.move(kStripGraph);
  for (int k = 0; k < 45; ++k) {
    driver.key(XK_End);
    driver.key(XK_Home);
  }
  driver.key(XK_Right, 4);
  ASSERT_TRUE(run.waitForLog("light4.fits': ", 120s)) << run.log();
  // Every light read logs its header.
  std::istringstream burst(run.log().substr(start));
  int loads = 0;
  for (std::string line; std::getline(burst, line);) {
    loads += line.find("fits '") != std::string::npos && line.find("/light") != std::string::npos;
  }
  // A load for each key would be 94: the keys come faster than frames load.
  EXPECT_LT(loads, 94 / 4) << run.log().substr(start);
}

// The mean length of the runs of like brightness along a row of 0xRRGGBB pixels,
// split at the middle of the row's range.
double meanRun(const std::vector<uint32_t>& row) {
  int low = 255, high = 0;
  for (uint32_t pixel : row) low = std::min(low, channel(pixel, 1)), high = std::max(high, channel(pixel, 1));
  if (high - low < 20) return 0;
  const int middle = (low + high) / 2;
  int runs = 1;
  for (size_t i = 1; i < row.size(); ++i) runs += (channel(row[i], 1) > middle) != (channel(row[i - 1], 1) > middle);
  return static_cast<double>(row.size()) / runs;
}

TEST_F(ProgramTest, ADoubleClickDuringALongFrameIsOne) {
  // Stripes 32 pixels wide on a 10-megapixel frame: fitted into the viewport they are
  // about 16 device pixels wide, at 100 % 32. Loading it makes the first frame long.
  constexpr int kWidth = 4000, kHeight = 2600, kStripe = 32;
  std::vector<float> grey(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = (i % kWidth) / kStripe % 2 ? 0.3f : 0.1f;
  const std::filesystem::path fits = run.folder() / "stripes.fits";
  writeFits(fits.string(), kWidth, kHeight, 1, grey.data(), FrameAstrometry{}, nullptr, nullptr);
  grey = {};

  run.start({fits.string()});
  ASSERT_TRUE(driver.findWindow()) << run.log();
  // The load has begun: the frame that shows the file is running.
  ASSERT_TRUE(run.waitForLog("[load] image ")) << run.log();
  // Fitted, a double click shows the image at 100 % around the pointer.
  driver.doubleClick(kViewportCentre);
  ASSERT_TRUE(run.waitForLog("first frame presented", 150s)) << run.log();
  EXPECT_TRUE(run.waitForLog("events read during a")) << "the clicks were not read during the frame\n" << run.log();
  const vec2 row = kViewportCentre - vec2{200, 0};
  double run100 = 0;
  EXPECT_TRUE(test::pollUntil(
      [&] {
        run100 = meanRun(driver.capture(row, {400, 0.5f}));
        return run100 > 24;
      },
      60s))
      << "stripes " << run100 << " device pixels wide: the double click was not seen\n"
      << run.log();
}

}  // namespace
}  // namespace kelvo
