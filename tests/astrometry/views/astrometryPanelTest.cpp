// The astrometry panel on a rendered star field with the star database installed and
// a fake SIMBAD: the statistics it fills, the hint it takes from a WCS, its refusals,
// hiding, showing and pressing "Analyze" during a run, a SIMBAD failure, results bound
// to the analysed frame, and the RA and Dec texts against astropy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../astrometry/catalogTestRig.h"
#include "../astrometry/plateSolver/solverScene.h"
#include "astrometry/catalog.h"
#include "astrometry/starDetector.h"
#include "astrometry/views/astrometryPanel.h"
#include "astrometry/views/astrometryViews.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "nodes/frame.h"
#include "python.h"
#include "requireInput.h"
#include "syntheticFont.h"
#include "testData.h"
#include "ui/context.h"
#include "ui/controls/label.h"
#include "ui/controls/operationButton.h"
#include "ui/views/shell.h"
#include "ui/views/viewport.h"

namespace kelvo {
namespace {

using test::httpReply;
using test::ReceivedRequest;

// Tab-separated column header of a SIMBAD reply; each body below adds rows under it.
const std::string kSimbadHeader = "oid\tmain_id\tcatalog_id\tra\tdec\totype_txt\tdimmajor\tdimminor\tdimangle\tdist\n";

// A galaxy with a size, an unnamed cluster and a galaxy without one.
const std::string kDeepSky = kSimbadHeader + "900\tNGC  3003\tNGC 3003\t150.01\t30.01\tG\t5.8\t1.3\t79\t0.01\n" +
                             "901\t12345\t678\t149.99\t29.99\tCl*\t\t\t\t0.02\n" +
                             "902\tIC 2500\tIC 2500\t150.02\t29.98\tG\t\t\t\t0.03\n";

// Only requests whose target begins with this path count as SIMBAD; everything else gets the Gaia
// body.
bool isSimbad(const ReceivedRequest& request) { return request.target.find("/simbad/") == 0; }

class AstrometryPanelTest : public ::testing::Test {
protected:
  // The 800 x 600 scene's sky is written out as the star database. Its pixels, scaled to the unit
  // range, become the frame's image, with a hint near the field's centre.
  AstrometryPanelTest() : context(test::syntheticFont()) {
    shell = &context.root()->add<ui::Shell>();
    view = &shell->setAstrometryContent<ui::AstrometryView>();
    background.start("background", false);
    gpuService.start();
    test::SceneSpec spec;
    spec.width = 800;
    spec.height = 600;
    scene = test::makeScene(spec, dir.path());
    test::writeStarDatabase(servers.data().folder() / "astap_catalog", "d05", scene.sky);
    std::vector<float> rgba = scene.field.rgba;
    for (float& v : rgba) v /= 65535;  // camera units to the unit range
    image = test::gpu().images().acquireRef("field", spec.width, spec.height, VK_FORMAT_R32G32B32A32_SFLOAT);
    image->upload(rgba.data());
    frame.image = image;
    frame.hash = 0xf1e1d;
    SkyFieldHint& hint = frame.astrometry.hint;
    // The hint holds right ascension in hours: 150.05 degrees is 10.0033 hours.
    hint.raHours = 150.05 / 15;
    hint.decDeg = 29.96;
    hint.scaleDegPerPixel = spec.arcsecPerPixel / 3600;
    hint.hasRaDec = hint.hasScale = true;
    simbad(kDeepSky);
    // The input is read on each call, so changing shown or generation in a test looks to the panel
    // like another frame being shown.
    panel = std::make_unique<AstrometryPanel>(test::gpu(), servers.main(), background, gpuService, catalog, *shell,
                                              [this] {
                                                return AstrometryPanelInput{shown, false, generation, "node-7"};
                                              });
    panel->setOverlay(&overlay);
    shell->onAstrometryShown = [this] { panel->ensure(); };
    shell->onSolve = [this] { panel->run(); };
  }
  ~AstrometryPanelTest() override {
    // The panel is destroyed before the queues it was handed are stopped.
    panel.reset();
    gpuService.stop(false);
    background.stop(false);
  }

  void simbad(const std::string& body, const std::string& gaia = "") {
    // Only server 0 answers with these bodies; the Gaia body defaults to empty.
    servers.answer(0, [body, gaia](const ReceivedRequest& request) {
      return httpReply(200, isSimbad(request) ? body : gaia);
    });
  }
  void showPanel() {
    if (!shell->astrometryVisible()) shell->viewport().onAstrometry();
  }
  bool finish() {
    // Pumps the main queue until the run ends; returns false after 120 seconds.
    return test::pumpUntil(servers.main(), [this] { return !panel->busy(); }, std::chrono::seconds(120));
  }
  std::vector<std::string> stats() {
    // Updates first, so the labels show the panel's latest state. The seven values are: star
    // count, FWHM, scale, field size, RA, Dec and objects.
    panel->update();
    std::vector<std::string> texts;
    for (ui::Label* label : view->values) texts.push_back(label->text);
    return texts;
  }

  ui::Context context;
  ui::Shell* shell = nullptr;
  ui::AstrometryView* view = nullptr;
  ui::AstrometryOverlayView overlay;
  test::CatalogRig servers;
  Catalog catalog{servers.http()};
  ThreadQueue background;
  GpuService gpuService{&servers.main()};
  test::TempDir dir;
  test::Scene scene;
  ImageRef image;
  Frame frame;
  const Frame* shown = &frame;
  uint64_t generation = 1;
  std::unique_ptr<AstrometryPanel> panel;
};

TEST_F(AstrometryPanelTest, AnalysesTheFieldIntoStatsAndTheOverlay) {
  showPanel();  // the shown panel runs at once
  EXPECT_TRUE(panel->busy());
  EXPECT_TRUE(panel->solvingFor("node-7"));
  EXPECT_EQ(view->button->status, "Detecting stars");
  ASSERT_TRUE(finish());
  EXPECT_FALSE(view->button->failed) << view->button->status;
  EXPECT_EQ(panel->solveNodeId(), "");

  const std::vector<std::string> texts = stats();
  const WCSModel& solved = overlay.wcs();
  ASSERT_TRUE(solved.ok);
  EXPECT_EQ(texts[0], std::to_string(overlay.stars().size()));
  const double arcsec = solved.pixelScaleDeg() * 3600;
  // The scene is rendered at 3 arcseconds per pixel; 800 and 600 pixels then give a 40.0′ × 30.0′
  // field.
  EXPECT_NEAR(arcsec, 3, 0.01);
  char expected[96];
  std::snprintf(expected, sizeof expected, "%.2f\"/px", arcsec);
  EXPECT_EQ(texts[2], expected);
  std::snprintf(expected, sizeof expected, "%.1f′ × %.1f′", arcsec * 800 / 60, arcsec * 600 / 60);
  EXPECT_EQ(texts[3], expected);
  EXPECT_EQ(texts[4], formatRightAscension(solved.crval1));
  EXPECT_EQ(texts[5], formatDeclination(solved.crval2));
  // The frame's FWHM as the detector measures it, not a median over every star.
  const float fwhm = StarDetector(test::gpu()).extract(*image).fwhm;
  ASSERT_GT(fwhm, 0);
  std::snprintf(expected, sizeof expected, "%.2fpx (%.2f″)", fwhm, fwhm * solved.pixelScaleDeg() * 3600);
  EXPECT_EQ(texts[1], expected);
  EXPECT_EQ(texts[6], "NGC 3003, IC 2500") << "the unnamed cluster has no text";
  // All three SIMBAD rows reach the overlay, including the cluster that gets no text.
  ASSERT_EQ(overlay.objects().size(), 3u);
  EXPECT_FALSE(overlay.hidden);

  // The same cone's Gaia stars held by the catalogue come along with the next SIMBAD
  // answer; brighter than the size-less galaxy, they must not push it out.
  bool gaiaDone = false;
  simbad(kDeepSky, test::gaiaBody({8, 9, 10, 11}, 150, 30));
  // This query puts the solved cone's Gaia stars into the catalogue's hold before the next run.
  catalog.query(Catalog::Source::GaiaDr3, solved, 14, [&](CatalogQueryResult) { gaiaDone = true; });
  ASSERT_TRUE(test::pumpUntil(servers.main(), [&] { return gaiaDone; }));
  panel->run();
  ASSERT_TRUE(finish());
  EXPECT_EQ(stats()[6], "NGC 3003, IC 2500");
}

TEST_F(AstrometryPanelTest, NoDeepSkyObjectsReadNoneInField) {
  simbad(kSimbadHeader);
  showPanel();
  ASSERT_TRUE(finish());
  EXPECT_EQ(stats()[6], "none in field");
}

TEST_F(AstrometryPanelTest, TheHintComesFromTheWcsOrTheRunIsRefused) {
  // With the hint cleared, the frame's WCS alone must supply RA, Dec and scale.
  frame.astrometry.hint = {};
  frame.astrometry.wcs = scene.truth;
  showPanel();
  EXPECT_TRUE(panel->busy()) << "the WCS serves as the hint";
  ASSERT_TRUE(finish());
  EXPECT_FALSE(view->button->failed);

  struct Case {
    const char* what;
    bool raDec, scale, wcs, image;
    std::string error;
  };
  const Case cases[] = {
      {"RA/Dec without scale", true, false, false, true, "Need RA/Dec/scale"},
      {"nothing", false, false, false, true, "Need RA/Dec/scale"},
      {"no image", true, true, false, false, "No image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame other = frame;
    // Each refusal case also drops the WCS, so only the hint's flags and the image decide.
    other.astrometry.wcs = {};
    other.astrometry.hint.hasRaDec = c.raDec;
    other.astrometry.hint.hasScale = c.scale;
    if (!c.image) other.image.reset();
    shown = &other;
    panel->run();
    // A refused run never starts; it fails at once with the case's text.
    EXPECT_FALSE(panel->busy());
    EXPECT_TRUE(view->button->failed);
    EXPECT_EQ(view->button->status, c.error);
    shown = &frame;
  }
}

TEST_F(AstrometryPanelTest, HidingCancelsShowingRerunsAndAnalyzeDuringARunCancels) {
  showPanel();
  ASSERT_TRUE(panel->busy());
  // A second toggle hides the panel; the running job must go into cancelling.
  shell->viewport().onAstrometry();  // hidden
  panel->update();
  EXPECT_TRUE(view->button->cancelling);
  EXPECT_TRUE(overlay.hidden);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(view->button->failed) << "a cancelled run shows no error";
  EXPECT_EQ(stats()[2], "") << "nothing was solved";

  showPanel();
  EXPECT_TRUE(panel->busy()) << "shown again: a new run";
  // Pressing Analyze while the job runs cancels it rather than queueing another run.
  panel->run();  // "Analyze" during the run
  EXPECT_TRUE(view->button->cancelling);
  ASSERT_TRUE(finish());
  EXPECT_FALSE(view->button->failed);
  panel->run();
  EXPECT_TRUE(panel->busy()) << "pressed again after the cancel: a new run";
  ASSERT_TRUE(finish());
  EXPECT_NE(stats()[2], "");
}

// SIMBAD failing at the end of the road ends the run: the button shows SIMBAD's error
// instead of "SIMBAD", and the solution stays.
TEST_F(AstrometryPanelTest, ASimbadFailureEndsTheRunWithItsError) {
  for (int server : {0, 1}) {
    // SIMBAD answers 503 on both servers; the other requests get empty replies.
    servers.answer(server, [](const ReceivedRequest& request) {
      return isSimbad(request) ? httpReply(503, "down") : httpReply(200, "");
    });
  }
  showPanel();
  ASSERT_TRUE(finish());
  EXPECT_TRUE(view->button->failed);
  EXPECT_FALSE(view->button->cancelling);
  EXPECT_EQ(view->button->status, "SIMBAD HTTP 503");
  EXPECT_NE(stats()[2], "") << "the solution is kept";
}

TEST_F(AstrometryPanelTest, ResultsStayBoundToTheAnalysedFrame) {
  showPanel();
  Frame other = frame;
  other.hash = 0x0dd;
  // While the run is still going, another frame is shown and the generation moves on, so the
  // results belong to the earlier frame.
  shown = &other;  // another frame is shown while the run lasts
  ++generation;
  ASSERT_TRUE(finish());
  const std::vector<std::string> empty(7);
  // Seven empty texts while a frame other than the analysed one is shown.
  EXPECT_EQ(stats(), empty);
  EXPECT_FALSE(overlay.wcs().ok);
  EXPECT_EQ(overlay.wcs().width, 800) << "the overlay keeps the image size for its grid";
  shown = &frame;
  // Going back to the analysed frame with a new generation brings its results back.
  ++generation;
  EXPECT_NE(stats()[4], "");
  EXPECT_TRUE(overlay.wcs().ok);
}

TEST_F(AstrometryPanelTest, WithoutTheDatabaseTheStarsAndTheHintAreShown) {
  // Deletes the star database, so detection can run but solving cannot.
  std::filesystem::remove_all(servers.data().folder() / "astap_catalog");
  showPanel();
  EXPECT_TRUE(panel->busy()) << "the stars are measured without the database";
  ASSERT_TRUE(finish());
  EXPECT_TRUE(view->button->failed);
  EXPECT_EQ(view->button->status, "ASTAP is not installed");
  EXPECT_EQ(view->note->text, "Install the star database in Settings › ASTAP catalog.");

  const std::vector<std::string> texts = stats();
  EXPECT_EQ(texts[0], std::to_string(overlay.stars().size()));
  EXPECT_GT(overlay.stars().size(), 20u);
  EXPECT_NE(texts[1].find("px ("), std::string::npos) << texts[1] << ": arc seconds from the header's scale";
  // Scale and field size come from the hint's 3"/px: 800 x 3 / 60 = 40.0′.
  EXPECT_EQ(texts[2], "3.00\"/px");
  EXPECT_EQ(texts[3], "40.0′ × 30.0′");
  EXPECT_EQ(texts[4], formatRightAscension(150.05) + " (hint)");
  EXPECT_EQ(texts[5], formatDeclination(29.96) + " (hint)");
  EXPECT_EQ(texts[6], "");
  EXPECT_FALSE(overlay.wcs().ok);

  // The note goes with the failure: the next run clears it.
  test::writeStarDatabase(servers.data().folder() / "astap_catalog", "d05", scene.sky);
  panel->run();
  // The note is cleared when the run starts, before it finishes.
  EXPECT_EQ(view->note->text, "");
  ASSERT_TRUE(finish());
  EXPECT_FALSE(view->button->failed) << view->button->status;
  const std::string solvedRa = stats()[4];
  EXPECT_EQ(solvedRa, formatRightAscension(overlay.wcs().crval1)) << "the solution replaces the hint";
}

TEST_F(AstrometryPanelTest, TheSearchShowsItsProgress) {
  // A hint 1.5 degrees north of the field: the search goes through several cells.
  frame.astrometry.hint.decDeg = 31.5;
  showPanel();
  float shownFraction = 0;
  ASSERT_TRUE(test::pumpUntil(
      servers.main(),
      [&] {
        // Records the highest progress shown while the plate-solving stage runs.
        if (view->button->running && view->button->status == "Plate solving")
          shownFraction = std::max(shownFraction, view->button->fraction);
        return !panel->busy();
      },
      std::chrono::seconds(120)));
  EXPECT_FALSE(view->button->failed) << view->button->status;
  EXPECT_GT(shownFraction, 0);
  EXPECT_LT(shownFraction, 1);
}

TEST(AstrometryText, RaAndDecAgreeWithAstropy) {
  // Skipped unless Python with astropy is available.
  REQUIRE_INPUT(test::pythonHas({"astropy"}), "astropy");
  // astropy 5.2's whole-second rounding carries from 59" up (59.3" prints as the next
  // minute), so the table keeps clear of 59" to 59.5", where it is wrong.
  const double pairs[][2] = {
      {76.2498333, 5.0832999},     // 59.96 s and 59.6" carry into the next minute
      {359.99999, -0.0001},        // 23h 59m 59.998s: astropy prints 24h, ours wraps
      {10.5, -45.99989},           {0, 90},      {200.123456, 12.3456},
      {150.0004166, -29.99},       {-15, 0.5},   {734.5, -89.99},
  };
  std::vector<std::string> args;
  for (const auto& p : pairs) {
    std::ostringstream pair;
    // Twelve significant digits pass each value to the script without losing the digits that
    // decide rounding.
    pair.precision(12);
    pair << p[0] << "," << p[1];
    args.push_back(pair.str());
  }
  // The script prints one "ra|dec" line for each argument, in argument order.
  std::istringstream astropy(test::runPython(KELVO_SOURCE_DIR "/tests/astrometry/views/angle_strings.py", args));
  for (const auto& p : pairs) {
    std::string line;
    ASSERT_TRUE(std::getline(astropy, line));
    std::string ra = line.substr(0, line.find('|')), dec = line.substr(line.find('|') + 1);
    // astropy writes 24h where this code wraps to 00h, so the hour is rewritten before the texts
    // are compared.
    if (ra.rfind("24h", 0) == 0) ra = "00h" + ra.substr(3);
    EXPECT_EQ(formatRightAscension(p[0]), ra) << p[0];
    EXPECT_EQ(formatDeclination(p[1]), dec) << p[1];
  }
}

}  // namespace
}  // namespace kelvo
