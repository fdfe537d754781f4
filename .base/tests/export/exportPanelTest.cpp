// The export panel's rules: which depths each format offers and writes, the format a
// file name picks, the list transitions a user sees, the linear warning, when export
// is enabled, and what "Save..." does.
#include <gtest/gtest.h>

#include "export/exportFormat.h"
#include "exportPanelRig.h"
#include "ui/controls/combo.h"
#include "ui/controls/label.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

using test::ExportPanelRig;

TEST(ExportFormatTest, RuleTable) {
  struct Row {
    ExportFormat format;
    const char* extension;
    std::vector<std::string> offered;
    Bitness written[3];  // for Int8, Int16, Float32 asked
  } rows[] = {
      {ExportFormat::png, "png", {"Int8", "Int16"}, {Bitness::int8, Bitness::int16, Bitness::int16}},
      {ExportFormat::jpeg, "jpg", {"Int8"}, {Bitness::int8, Bitness::int8, Bitness::int8}},
      {ExportFormat::tiff, "tif", {"Int16", "Float32"}, {Bitness::int16, Bitness::int16, Bitness::float32}},
      {ExportFormat::fits, "fits", {"Float32"}, {Bitness::float32, Bitness::float32, Bitness::float32}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(exportExtension(row.format));
    EXPECT_STREQ(exportExtension(row.format), row.extension);
    EXPECT_EQ(offeredBitnessLabels(row.format), row.offered);
    for (int asked = 0; asked < 3; ++asked) {
      const Bitness written = clampBitness(row.format, Bitness(asked));
      EXPECT_EQ(written, row.written[asked]) << asked;
      // What is written is always on the list, and the list shows it.
      const std::vector<Bitness> offered = offeredBitness(row.format);
      const int index = bitnessIndex(row.format, written);
      ASSERT_LT(index, int(offered.size()));
      EXPECT_EQ(offered[index], written);
    }
  }
  for (int index : {-1, 4, 99}) EXPECT_EQ(exportFormatAt(index), ExportFormat::png);

  const struct {
    const char* path;
    std::optional<ExportFormat> format;
  } paths[] = {{"/out/a.png", ExportFormat::png},     {"a.JPG", ExportFormat::jpeg},  {"a.jpeg", ExportFormat::jpeg},
               {"a.tif", ExportFormat::tiff},         {"a.Tiff", ExportFormat::tiff}, {"a.fits", ExportFormat::fits},
               {"a.FIT", ExportFormat::fits},         {"a.fts", ExportFormat::fits},  {"a.dat", std::nullopt},
               {"fits", std::nullopt},                {"a.png.bak", std::nullopt},    {"", std::nullopt}};
  for (const auto& p : paths) EXPECT_EQ(exportFormatOfPath(p.path), p.format) << p.path;
}

TEST(ExportPanelTest, ListsFollowTheFormat) {
  ExportPanelRig rig;
  ui::ExportPanel& panel = rig.panel;
  ui::Combo& formats = *panel.formatCombo;
  ui::Combo& depths = *panel.bitDepthCombo;
  EXPECT_EQ(formats.items, (std::vector<std::string>{"PNG", "JPEG", "TIFF", "FITS"}));
  EXPECT_EQ(formats.label, "Format");
  EXPECT_EQ(depths.label, "Bit depth");

  struct Step {
    ui::Combo* combo;
    int pick;  // -1: the starting state
    int format;
    Bitness bitness;
    std::vector<std::string> depths;
    int depthIndex;
    const char* extension;
  } steps[] = {
      {nullptr, -1, 0, Bitness::int16, {"Int8", "Int16"}, 1, "png"},
      {&formats, 1, 1, Bitness::int8, {"Int8"}, 0, "jpg"},        // JPEG forces Int8
      {&formats, 0, 0, Bitness::int8, {"Int8", "Int16"}, 0, "png"},  // back to PNG keeps Int8
      {&formats, 2, 2, Bitness::int16, {"Int16", "Float32"}, 0, "tif"},  // TIFF never 8 bits
      {&depths, 1, 2, Bitness::float32, {"Int16", "Float32"}, 1, "tif"},
      {&formats, 0, 0, Bitness::int16, {"Int8", "Int16"}, 1, "png"},  // PNG never Float32
      {&depths, 0, 0, Bitness::int8, {"Int8", "Int16"}, 0, "png"},
      {&formats, 3, 3, Bitness::float32, {"Float32"}, 0, "fits"},  // FITS whatever was shown
      {&depths, 0, 3, Bitness::float32, {"Float32"}, 0, "fits"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "pick " << s.pick << " then " << s.extension);
    if (s.combo) ExportPanelRig::choose(*s.combo, s.pick);
    EXPECT_EQ(panel.format, s.format);
    EXPECT_EQ(panel.bitness, int(s.bitness));
    EXPECT_EQ(depths.shownIndex(), s.depthIndex);  // as drawn
    EXPECT_EQ(depths.items, s.depths);
    EXPECT_EQ(formats.shownIndex(), s.format);
    EXPECT_STREQ(panel.extension(), s.extension);
  }
}

// Every integer format holds display values: a linear frame warns for JPEG, PNG and
// TIFF Int16, worded for the format; float TIFF and FITS keep the data.
TEST(ExportPanelTest, WarningForEveryIntegerFormatOfALinearFrame) {
  ExportPanelRig rig;
  ui::ExportPanel& panel = rig.panel;
  rig.shown = true;
  panel.update();
  ASSERT_TRUE(rig.host.enabled);
  const std::string tail = ". This frame is linear, so the file will not match the data.";
  struct Case {
    ImageDomain domain;
    int format, depthIndex;
    bool shown;
    std::string text;
  } cases[] = {{ImageDomain::linear, 1, 0, true, "JPEG is 8-bit sRGB" + tail},
               {ImageDomain::linear, 0, 0, true, "PNG is integer sRGB" + tail},
               {ImageDomain::linear, 0, 1, true, "PNG is integer sRGB" + tail},
               {ImageDomain::linear, 2, 0, true, "TIFF Int16 is integer sRGB" + tail},
               {ImageDomain::linear, 2, 1, false, ""},
               {ImageDomain::linear, 3, 0, false, ""},
               {ImageDomain::nonlinear, 1, 0, false, ""},
               {ImageDomain::either, 0, 1, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.domain) << " format " << c.format << " depth " << c.depthIndex);
    rig.frame.domain = c.domain;
    ExportPanelRig::choose(*panel.formatCombo, c.format);
    ExportPanelRig::choose(*panel.bitDepthCombo, c.depthIndex);
    rig.host.toggle();  // opening reads the frame
    ASSERT_TRUE(rig.host.visible);
    EXPECT_EQ(!panel.warning->refreshHidden(), c.shown);
    if (c.shown) {
      EXPECT_EQ(panel.warning->shownText(), c.text);
    }
    rig.host.toggle();
    ASSERT_FALSE(rig.host.visible);
  }

  // While open, every frame follows the displayed image.
  rig.frame.domain = ImageDomain::linear;
  ExportPanelRig::choose(*panel.formatCombo, 1);
  rig.host.toggle();
  EXPECT_FALSE(panel.warning->refreshHidden());
  rig.frame.domain = ImageDomain::nonlinear;
  panel.update();
  EXPECT_TRUE(panel.warning->refreshHidden());
  // Closed, nothing is re-read until it opens again.
  rig.host.toggle();
  rig.frame.domain = ImageDomain::linear;
  panel.update();
  EXPECT_TRUE(panel.warning->refreshHidden());
  rig.host.toggle();
  EXPECT_FALSE(panel.warning->refreshHidden());
}

TEST(ExportPanelTest, EnabledOnlyWhileAnImageIsShown) {
  ExportPanelRig rig;
  rig.panel.update();
  EXPECT_FALSE(rig.host.enabled);
  rig.host.toggle();  // disabled: the button does nothing
  EXPECT_FALSE(rig.host.visible);
  rig.shown = true;
  rig.panel.update();
  EXPECT_TRUE(rig.host.enabled);
  rig.host.toggle();
  EXPECT_TRUE(rig.host.visible);
  rig.shown = false;
  rig.panel.update();  // the image went away: disabled, which hides the panel
  EXPECT_FALSE(rig.host.enabled);
  EXPECT_FALSE(rig.host.visible);
  EXPECT_FALSE(rig.residentAsked);
}

TEST(ExportPanelTest, ConfirmSettlesTheDepthAndClosesBeforeSaving) {
  ExportPanelRig rig;
  rig.shown = true;
  rig.panel.update();
  rig.host.toggle();
  bool openDuringSave = true;
  int saves = 0;
  rig.panel.onSave = [&] {
    openDuringSave = rig.host.visible;
    ++saves;
  };
  rig.panel.format = int(ExportFormat::tiff);
  rig.panel.bitness = int(Bitness::int8);  // set from outside the lists
  rig.panel.confirm();
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(openDuringSave);
  EXPECT_EQ(rig.panel.bitness, int(Bitness::int16));
  EXPECT_EQ(rig.panel.bitDepthCombo->shownIndex(), 0);
  EXPECT_EQ(rig.panel.bitDepthCombo->items, (std::vector<std::string>{"Int16", "Float32"}));
}

TEST(ExportPanelTest, SaveWithoutAnImageStartsNothing) {
  ExportPanelRig rig;
  rig.panel.save("/nonexistent/never.png");
  EXPECT_FALSE(rig.panel.saving);
  EXPECT_TRUE(rig.residentAsked);
  EXPECT_FALSE(rig.host.enabled);
  // A shown image whose frame is not resident is no image either.
  rig.shown = true;
  rig.panel.save("/nonexistent/never.png");
  EXPECT_FALSE(rig.panel.saving);
  EXPECT_TRUE(rig.errors.empty());
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Bound to the real shell: its "Export" button follows the panel, and opens and
// closes it.
TEST(ExportPanelShellTest, TheShellsExportButtonDrivesThePanel) {
  test::ExportPanelRig rig;  // for its services
  ui::Shell shell;
  ui::ExportPanel& panel = shell.setExportContent<ui::ExportPanel>();
  bool shown = false;
  panel.bind(rig.main, rig.background, rig.gpuService, rig.converter, shell, [&](bool) {
    return ui::ExportInput{shown ? &rig.frame : nullptr, shown};
  });
  EXPECT_EQ(shell.exportContent(), &panel);
  ASSERT_TRUE(shell.onToggleExport);
  panel.update();
  EXPECT_FALSE(shell.exportEnabled());
  shown = true;
  panel.update();
  EXPECT_TRUE(shell.exportEnabled());
  shell.onToggleExport();
  EXPECT_TRUE(shell.exportVisible());
  shell.onToggleExport();
  EXPECT_FALSE(shell.exportVisible());
  shell.onToggleExport();
  panel.confirm();  // "Save..." closes it
  EXPECT_FALSE(shell.exportVisible());
}

}  // namespace
}  // namespace kelvo
