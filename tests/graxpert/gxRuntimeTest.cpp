// The model runtime on the real ONNX Runtime with the tiny models of the build: the
// input checks before any load, results of plain and params models, the CoreML refusal
// and the CPU fallback kept per model, errors of the models themselves, and runs from
// two threads behind the one lock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "errorOf.h"
#include "graxpert/gxRuntime.h"
#include "logCapture.h"
#include "testData.h"
#include "testModels.h"

namespace kelvo {
namespace {

using test::errorOf;

std::vector<float> ramp(size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = 0.25f * static_cast<float>(i) - 3.0f;
  return values;
}

TEST(GxRuntimeTest, InputChecksComeBeforeAnyLoad) {
  // The path names no file: each case fails on its input before the model is opened.
  const std::string missing = "/nonexistent/model.onnx";
  const std::vector<float> sixteen = ramp(16);
  std::vector<float> out;
  struct Case {
    std::vector<int64_t> shape;
    size_t floats;
    const char* error;
  };
  const Case cases[] = {
      {{1, 3, 4, 4}, 47, "GraXpert input size does not match the shape"},
      {{1, 3, 4, 4}, 49, "GraXpert input size does not match the shape"},
      {{1, 0, 4, 4}, 0, "GraXpert input shape is invalid"},
      {{1, -1, 4, 4}, 16, "GraXpert input shape is invalid"},
      {{int64_t(1) << 62, int64_t(1) << 62, 4}, 16, "GraXpert input size does not match the shape"},
  };
  for (const Case& c : cases) {
    const std::vector<float> input = ramp(c.floats);
    EXPECT_EQ(errorOf([&] { gxRun(missing, input, c.shape, out, nullptr); }), c.error) << c.floats;
  }
  EXPECT_EQ(errorOf([&] { gxRun(missing, sixteen, {16}, ramp(3), {4}, out, nullptr); }),
            "GraXpert input size does not match the shape");
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(errorOf([&] { gxRun(missing, sixteen, {16}, out, &cancelled); }), "cancelled");
}

TEST(GxRuntimeTest, RunsModelsOverTheCallersFloats) {
  const std::vector<float> input = ramp(2 * 3 * 4);
  const std::vector<int64_t> shape{1, 2, 3, 4};
  std::vector<float> out{42.0f};

  gxRun(test::testModel("x2").string(), input, shape, out, nullptr);
  ASSERT_EQ(out.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) EXPECT_FLOAT_EQ(out[i], 2 * input[i]) << i;

  gxRun(test::testModel("tile_mean").string(), input, shape, out, nullptr);
  ASSERT_EQ(out.size(), input.size());
  for (size_t channel = 0; channel < 2; ++channel) {
    float sum = 0;
    for (size_t i = 0; i < 12; ++i) sum += input[channel * 12 + i];
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(out[channel * 12 + i], sum / 12, 1e-5) << channel;
  }

  // A smaller result replaces the output's contents.
  gxRun(test::testModel("wrong_size").string(), input, shape, out, nullptr);
  EXPECT_EQ(out.size(), 6u);

  const std::vector<float> params{0.5f, 7.0f};
  gxRun(test::testModel("zero_params").string(), input, shape, params, {2}, out, nullptr);
  EXPECT_EQ(out, std::vector<float>(input.size(), 0.0f));
}

TEST(GxRuntimeTest, CoreMlRefusalFallsBackToTheCpuOncePerModel) {
  test::TempDir folder;
  const std::string model = test::copyTestModel("identity", folder.path());
  const std::vector<float> input = ramp(4);
  std::vector<float> out;
  test::LogCapture log;
  for (int run = 0; run < 3; ++run) {
    gxRun(model, input, {1, 1, 2, 2}, out, nullptr);
    EXPECT_EQ(out, input);
  }
  EXPECT_EQ(log.count("[graxpert] CoreML unavailable: "), 1) << log.text();
  EXPECT_EQ(log.count("[graxpert] CoreML session failed: CoreML unavailable"), 1) << log.text();
  EXPECT_EQ(log.count("[graxpert] session identity.onnx on CPU"), 1) << log.text();
}

TEST(GxRuntimeTest, ModelFaultsGiveTheirTexts) {
  const std::vector<float> input = ramp(4);
  const std::vector<int64_t> shape{1, 1, 2, 2};
  std::vector<float> out;
  const std::string scale = test::testModel("scale_input").string();
  EXPECT_EQ(errorOf([&] { gxRun(scale, input, shape, {2.0f}, {1}, out, nullptr); }),
            "GraXpert params input is missing");
  EXPECT_EQ(errorOf([&] { gxRun(test::testModel("x2").string(), input, shape, {2.0f}, {1}, out, nullptr); }),
            "GraXpert model has no params input");
  EXPECT_EQ(errorOf([&] { gxRun(test::testModel("int_output").string(), input, shape, out, nullptr); }),
            "GraXpert output is not float");
  // Without params only the first input is fed, and the same model runs.
  gxRun(scale, input, shape, out, nullptr);
  EXPECT_EQ(out, input);
}

TEST(GxRuntimeTest, ACorruptModelFailsWithOnnxRuntimesTextAndIsNotKept) {
  test::TempDir folder;
  const std::string model = (folder.path() / "model.onnx").string();
  std::ofstream(model, std::ios::binary) << "not a model at all";
  const std::vector<float> input = ramp(4);
  std::vector<float> out;
  const std::string first = errorOf([&] { gxRun(model, input, {1, 1, 2, 2}, out, nullptr); });
  EXPECT_NE(first.find("Protobuf parsing failed"), std::string::npos) << first;

  // Nothing was cached: the same path now loads the good model.
  std::filesystem::copy_file(test::testModel("x2"), model, std::filesystem::copy_options::overwrite_existing);
  gxRun(model, input, {1, 1, 2, 2}, out, nullptr);
  EXPECT_EQ(out, std::vector<float>({-6.0f, -5.5f, -5.0f, -4.5f}));
}

TEST(GxRuntimeTest, TwoThreadsRunInTurnAndAWaitingCancelStops) {
  const std::string conv = test::testModel("conv3").string();
  const std::vector<float> big = ramp(3 * 256 * 256);
  const std::vector<float> small = ramp(4);
  std::atomic<bool> firstDone{false};
  std::atomic<bool> stop{false};
  std::string busyError;
  std::thread busy([&] {
    std::vector<float> out;
    try {
      while (!stop) {
        gxRun(conv, big, {1, 3, 256, 256}, out, nullptr);
        firstDone = true;
      }
    } catch (const std::exception& e) {
      busyError = e.what();
      firstDone = true;
    }
  });
  while (!firstDone) std::this_thread::yield();

  // Another model's run waits its turn and then completes.
  std::vector<float> doubled;
  EXPECT_EQ(errorOf([&] { gxRun(test::testModel("x2").string(), small, {1, 1, 2, 2}, doubled, nullptr); }),
            "(no error)");
  EXPECT_EQ(doubled, std::vector<float>({-6.0f, -5.5f, -5.0f, -4.5f}));

  // A run whose flag is raised while the busy thread holds the runtime never starts.
  std::atomic<bool> cancel{false};
  std::string waitingError;
  std::thread waiting([&] { waitingError = errorOf([&] { gxRun(conv, big, {1, 3, 256, 256}, doubled, &cancel); }); });
  cancel = true;
  waiting.join();
  stop = true;
  busy.join();
  EXPECT_EQ(waitingError, "cancelled");
  EXPECT_EQ(busyError, "");
}

}  // namespace
}  // namespace kelvo
