// A night of real star field frames with the defects real nights have (sky gradients,
// vignetting, twice the noise, a satellite trail, a block of NaN, infinite rows, three
// identical frames, one frame of another size), made from a Hubble exposure by
// defect_frames.py: the automatic limits keep every frame but the odd one, the frames
// that lose stars to the gradient, the vignetting or the noise included.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "logCapture.h"
#include "python.h"
#include "requireInput.h"
#include "stackerFixture.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class StackerDefectNightTest : public test::StackerFixture {};

TEST_F(StackerDefectNightTest, AutomaticLimitsKeepAllButTheOddFrame) {
  const fs::path hubble =
      test::testDataFile("python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits");
  REQUIRE_INPUT(fs::exists(hubble), "the Hubble test frame is missing");
  REQUIRE_INPUT(test::pythonHas({"numpy", "scipy.ndimage", "astropy.io.fits"}), "numpy, scipy or astropy missing");
  std::istringstream listed(test::runPython(KELVO_SOURCE_DIR "/tests/nodes/stacker/defect_frames.py",
                                            {hubble.string(), dir.path().string()}));
  std::vector<std::string> lights, defects;
  for (std::string name, defect; listed >> name && std::getline(listed >> std::ws, defect);) {
    lights.push_back((dir.path() / name).string());
    defects.push_back(defect);
  }
  ASSERT_EQ(lights.size(), 12u);

  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  test::LogCapture log;
  stacker.start();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  ASSERT_TRUE(stacker.registered()) << log.text();

  const std::lock_guard lock(stacker.mutex());
  const DsoRegister& book = stacker.frameRegister();
  for (size_t k = 0; k < lights.size(); ++k) {
    const FrameRecord* record = book.record(int(k));
    ASSERT_TRUE(record);
    if (defects[k] == "odd size") {
      EXPECT_TRUE(record->loadFailed) << k;
    } else {
      EXPECT_TRUE(record->state.regOk) << k << " " << defects[k] << ": " << book.statusText(int(k));
    }
  }
  // The noisier frame counts by its noise: about a quarter.
  for (size_t k = 0; k < lights.size(); ++k) {
    if (defects[k] != "noise x2") continue;
    EXPECT_GT(book.record(int(k))->state.weight, 0.15f);
    EXPECT_LT(book.record(int(k))->state.weight, 0.4f);
  }
}

}  // namespace
}  // namespace kelvo
