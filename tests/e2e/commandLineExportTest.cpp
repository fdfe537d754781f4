// The command line's export by the real program: a frame with a few spike pixels
// (a division by a flat with dead pixels) is written as the picture of the frame
// without them, and an export path that names the opened file itself, however it is
// written, is refused: the failure logged, on standard error and alerted, the file
// left byte for byte as it was, the program running on as after any other failure.
// Another existing file is replaced only when the user answers the question; a name of
// no export format, or an export with nothing to write, writes nothing and says so;
// more paths than the line takes are refused with its usage; a question or refusal
// comes over the window once it shows what was opened; a quit signal ends an open
// dialog and the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileIO/fitsWriter.h"
#include "fileIO/readFrameFile.h"
#include "fitsFile.h"
#include "noisySky.h"
#include "programFixture.h"
#include "programRun.h"
#include "testData.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr size_t kSpikes[] = {3, 40 * kWidth + 77, 90 * kWidth + 150, 120 * kWidth + 9, kWidth * kHeight - 2};

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 16-bit light as a camera program writes it, its samples depending on `seed`.
void writeLight(const fs::path& path, int seed) {
  std::vector<int16_t> samples(64 * 48);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(int((i * seed) % 997) * 40 - 32768 + 1000);
  test::writeFitsFile(path,
                      test::imageCards(16, 64, 48, 0, {test::fitsCard("BZERO", "32768"),
                                                       test::fitsCard("IMAGETYP", "'LIGHT'")}),
                      test::bigEndian(samples));
}

bool processGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

class CommandLineExportTest : public test::ProgramFixture {
protected:
  CommandLineExportTest() : ProgramFixture(std::chrono::seconds(400), "command-line export test") {}

  // Runs the program with the arguments until `logged` is in its log (and, when
  // `alerted`, in an alert: a quit signal would close one not yet shown), then ends it
  // as a quit request does; false when any of them does not come.
  bool runUntil(const std::vector<std::string>& args, const std::string& logged, bool alerted = false) {
    const size_t asked = run.dialogCalls().size();
    run.start(args);
    if (!run.waitForLog(logged)) return false;
    const auto shown = [&] { return run.dialogCalls().find("--text=" + logged, asked) != std::string::npos; };
    if (alerted && !test::pollUntil(shown, std::chrono::seconds(60))) return false;
    run.signal(SIGTERM);
    const auto code = run.waitForExit();
    return code && *code == 0;
  }
};

TEST_F(CommandLineExportTest, AFrameWithSpikesExportsThePictureOfTheFrameWithout) {
  const std::vector<float> rgba =
      test::noisySky({"sky", 0.25f, 0.25f, 0.25f, 0.01f, 0, 1, 0.2f}, 5, kWidth, kHeight);
  std::vector<float> unit(size_t(kWidth) * kHeight);
  for (size_t p = 0; p < unit.size(); ++p) unit[p] = rgba[p * 4];
  std::vector<float> adu = unit;
  for (float& v : adu) v = 800 + 30000 * v;
  const struct {
    const char* what;
    const std::vector<float>& frame;
    float spike;
    const char* output;
    bool unitScale;
  } cases[] = {
      {"five of 900 in a frame in [0, 1], to PNG", unit, 900, "unit.png", true},
      {"five of 1e7 in a frame in ADU, to TIFF", adu, 1e7f, "adu.tif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> frame = c.frame;
    for (const size_t at : kSpikes) frame[at] = c.spike;
    const fs::path input = run.folder() / "spiked.fits";
    writeFits(input.string(), kWidth, kHeight, 1, frame.data(), FrameAstrometry{}, nullptr, nullptr);
    const fs::path output = run.folder() / c.output;
    ASSERT_TRUE(runUntil({input.string(), output.string()}, "[export] export '" + output.string() + "'"))
        << run.log();

    FrameFile file;
    readFrameFile(output.string(), file);
    ASSERT_EQ(file.bitDepth, 16);
    ASSERT_EQ(size_t(file.width) * file.height, frame.size());
    const auto [low, high] = std::minmax_element(c.frame.begin(), c.frame.end());
    size_t far = 0;
    for (size_t p = 0; p < frame.size(); ++p) {
      if (std::find(std::begin(kSpikes), std::end(kSpikes), p) != std::end(kSpikes)) continue;
      uint16_t code;
      std::memcpy(&code, file.samples.data() + 2 * p * size_t(file.channels), 2);
      const float unitValue =
          c.unitScale ? std::clamp(c.frame[p], 0.0f, 1.0f) : (c.frame[p] - *low) / (*high - *low);
      far += std::abs(code - unitValue * 65535) > 1.5f;
    }
    EXPECT_EQ(far, 0u);
  }
}

TEST_F(CommandLineExportTest, AnExportOntoTheOpenedFileIsRefused) {
  // A 16-bit light with its offset, kind and WCS keys, as a camera program writes it.
  std::vector<int16_t> samples(64 * 48);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(int(i % 997) * 40 - 32768 + 1000);
  // The program's working folder is the run's home.
  const fs::path light = run.home() / "light.fits";
  test::writeFitsFile(light,
                      test::imageCards(16, 64, 48, 0,
                                       {test::fitsCard("BZERO", "32768"), test::fitsCard("IMAGETYP", "'LIGHT'"),
                                        test::fitsCard("CTYPE1", "'RA---TAN'"), test::fitsCard("CTYPE2", "'DEC--TAN'"),
                                        test::fitsCard("CRVAL1", "10.68"), test::fitsCard("CRVAL2", "41.27")}),
                      test::bigEndian(samples));
  fs::create_directories(run.home() / "sub");
  fs::create_symlink(light, run.home() / "linked.fits");
  const fs::path flow = run.folder() / "start.kelvoflow";
  fs::copy_file(fs::path(KELVO_PROGRAM).parent_path() / "flows" / "Stretch.kelvoflow", flow);
  const std::vector<uint8_t> lightBytes = bytesOf(light);
  const std::vector<uint8_t> flowBytes = bytesOf(flow);

  const struct {
    const char* what;
    std::string opened;
    std::string target;
  } cases[] = {
      {"the same name", "light.fits", "light.fits"},
      {"through . and ..", light.string(), "./sub/../light.fits"},
      {"through a link", light.string(), (run.home() / "linked.fits").string()},
      {"an opened flow", flow.string(), flow.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = "export would replace its source file '" + c.target + "'";
    ASSERT_TRUE(runUntil({c.opened, c.target}, message, true)) << run.log() << run.dialogCalls();
    EXPECT_NE(run.output().find(message), std::string::npos) << run.output();
    EXPECT_NE(run.dialogCalls().find("--text=" + message), std::string::npos) << run.dialogCalls();
    EXPECT_EQ(run.log().find("[export] export '"), std::string::npos) << run.log();
    EXPECT_EQ(bytesOf(light), lightBytes);
    EXPECT_EQ(bytesOf(flow), flowBytes);
  }
}

TEST_F(CommandLineExportTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  // `kelvo light_001.fits light_002.fits`, as `kelvo *.fits` gives it; the program's
  // working folder is the run's home.
  const fs::path second = run.home() / "light_002.fits";
  writeLight(run.home() / "light_001.fits", 1);
  writeLight(second, 2);
  const std::vector<uint8_t> secondBytes = bytesOf(second);
  const std::string question = "--text=A file named 'light_002.fits' already exists. Replace?";
  const struct {
    const char* what;
    bool replace;
    const char* logged;
  } cases[] = {
      {"Cancel keeps it", false, "[export] 'light_002.fits' kept: not replaced"},
      {"Replace writes it", true, "[export] export FITS 'light_002.fits'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t asked = run.dialogCalls().size();
    run.answerQuestions(c.replace);
    ASSERT_TRUE(runUntil({"light_001.fits", "light_002.fits"}, c.logged)) << run.log();
    EXPECT_NE(run.dialogCalls().find(question, asked), std::string::npos) << run.dialogCalls();
    EXPECT_EQ(bytesOf(second) == secondBytes, !c.replace);
  }
}

TEST_F(CommandLineExportTest, AnExportThatWouldWriteNothingOrAnotherFormatIsRefused) {
  writeLight(run.home() / "light.fits", 1);
  fs::copy_file(fs::path(KELVO_PROGRAM).parent_path() / "flows" / "Stretch.kelvoflow",
                run.home() / "start.kelvoflow");
  const std::string refused = "' does not end in .png, .jpg, .jpeg, .tif, .tiff, .fits, .fit or .fts";
  const struct {
    const char* what;
    const char* opened;
    const char* target;
    bool existing;
    std::string message;
  } cases[] = {
      {"a camera RAW", "light.fits", "IMG_0002.CR2", true, "export refused: 'IMG_0002.CR2" + refused},
      {"a project that is not open", "light.fits", "other.kelvoproj", true,
       "export refused: 'other.kelvoproj" + refused},
      {"an unknown extension", "light.fits", "out.xyz", false, "export refused: 'out.xyz" + refused},
      {"no extension", "light.fits", "out", false, "export refused: 'out" + refused},
      {"a flow shows no image", "start.kelvoflow", "out.png", false,
       "nothing exported to 'out.png': no image is shown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = run.home() / c.target;
    if (c.existing) std::ofstream(target) << "a file of the user's";
    const std::vector<uint8_t> before = bytesOf(target);
    const size_t asked = run.dialogCalls().size();
    ASSERT_TRUE(runUntil({c.opened, c.target}, c.message, true)) << run.log() << run.dialogCalls();
    EXPECT_NE(run.output().find(c.message), std::string::npos) << run.output();
    const std::string calls = run.dialogCalls().substr(asked);
    EXPECT_NE(calls.find("--text=" + c.message), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Replace?"), std::string::npos) << calls;
    EXPECT_EQ(fs::exists(target), c.existing);
    EXPECT_EQ(bytesOf(target), before);
  }
}

TEST_F(CommandLineExportTest, MorePathsThanItTakesAreRefusedWithItsUsage) {
  for (const char* name : {"light_001.fits", "light_002.fits", "light_003.fits"}) writeLight(run.home() / name, 3);
  const std::vector<uint8_t> secondBytes = bytesOf(run.home() / "light_002.fits");
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"three lights, as *.fits gives them", {"light_001.fits", "light_002.fits", "light_003.fits"}},
      // An option takes the next argument; three paths remain.
      {"options among them", {"-x", "value", "light_001.fits", "out.png", "light_003.fits", "--flag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run.start(c.args);
    ASSERT_EQ(run.waitForExit(), 2) << run.log();
    EXPECT_NE(run.output().find("usage: kelvo [project.kelvoproj"), std::string::npos) << run.output();
    EXPECT_EQ(run.log().find("[window]"), std::string::npos) << run.log();
    EXPECT_EQ(bytesOf(run.home() / "light_002.fits"), secondBytes);
    EXPECT_FALSE(fs::exists(run.home() / "out.png"));
  }
}

TEST_F(CommandLineExportTest, AQuitSignalEndsAnOpenDialogAndQuits) {
  writeLight(run.home() / "light_001.fits", 1);
  writeLight(run.home() / "light_002.fits", 2);
  const std::vector<uint8_t> secondBytes = bytesOf(run.home() / "light_002.fits");
  run.holdDialogs();
  const struct {
    const char* what;
    std::vector<std::string> args;
    int signal;
  } cases[] = {
      {"SIGTERM during the alert", {"light_001.fits", "light_001.fits"}, SIGTERM},
      {"SIGINT during the alert", {"light_001.fits", "light_001.fits"}, SIGINT},
      {"SIGTERM during the Replace question", {"light_001.fits", "light_002.fits"}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t held = run.heldDialogs().size();
    run.start(c.args);
    ASSERT_TRUE(test::pollUntil([&] { return run.heldDialogs().size() > held; }, 60s)) << run.log();
    // The dialog comes over the window showing what was opened, not over an empty one.
    test::XDriver window;
    ASSERT_TRUE(window && window.findWindow()) << run.log();
    const std::vector<uint32_t> shown = window.capture({0, 0}, {400, 300});
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](uint32_t pixel) { return pixel != 0; }));
    run.signal(c.signal);
    ASSERT_EQ(run.waitForExit(), 0) << run.log();
    // The dialog's own process ended with it, reaped by the program.
    EXPECT_TRUE(processGone(run.heldDialogs().back()));
    EXPECT_EQ(bytesOf(run.home() / "light_002.fits"), secondBytes);
    EXPECT_EQ(run.log().find("[export] export"), std::string::npos) << run.log();
  }
}

}  // namespace
}  // namespace kelvo
