// The model runtime on the real ONNX Runtime with the tiny models of the build: the
// input checks before any load, results of plain and params models, the CoreML refusal
// and the CPU fallback kept per model, and errors of the models themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "errorOf.h"
#include "graxpert/gxRuntime.h"
#include "logCapture.h"
#include "testData.h"
#include "testModels.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::ramp;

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
  // Infinities and NaN (0 / 0) fail the run and leave the output as it was.
  out = {7.0f};
  EXPECT_EQ(errorOf([&] { gxRun(test::testModel("not_finite").string(), input, shape, out, nullptr); }),
            "GraXpert model output is not finite");
  EXPECT_EQ(out, std::vector<float>{7.0f});
  // Without params only the first input is fed, and the same model runs.
  gxRun(scale, input, shape, out, nullptr);
  EXPECT_EQ(out, input);
}

// Finite answers far beyond what the model was fed are refused; the range follows the
// input's largest magnitude, or 1 for normalised inputs.
TEST(GxRuntimeTest, AnswersFarOutsideTheInputsRangeAreRefused) {
  const std::string refused = "GraXpert model output is out of range", accepted = "(no error)";
  const struct {
    const char* model;
    std::vector<float> input;
    std::string error;
  } cases[] = {
      {"absurd", {0.5f, -0.25f, 1.0f, 0.125f}, refused},
      {"absurd", {0, 0, 0, 1e-30f}, refused},
      {"absurd", {0, 0, 0, 0}, accepted},
      {"x1000", {0.5f, -1.0f, 0.25f, 0}, accepted},
      {"x1000", {2, -1, 0, 0.5f}, accepted},
      {"x2", {40, -80, 0, 1}, accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<float> out{7.0f};
    EXPECT_EQ(errorOf([&] { gxRun(test::testModel(c.model).string(), c.input, {1, 1, 2, 2}, out, nullptr); }),
              c.error);
    if (c.error == refused) {
      EXPECT_EQ(out, std::vector<float>{7.0f});
    }
  }
}

// A model naming another file for its weights (in an initializer, or in a constant
// node's tensor) is refused before ONNX Runtime could read that file.
TEST(GxRuntimeTest, ModelsWithDataInOtherFilesAreRefused) {
  const std::vector<float> input = ramp(4);
  std::vector<float> out;
  for (const auto& [name, location] : {std::pair{"external_passwd", "/etc/passwd"}, {"external_parent", "../../x"}}) {
    const std::string model = test::testModel(name).string();
    EXPECT_EQ(errorOf([&] { gxRun(model, input, {1, 1, 2, 2}, out, nullptr); }),
              std::string("GraXpert model refers to data in another file: ") + location);
  }
}

TEST(GxRuntimeTest, ACorruptModelFailsAndIsNotKept) {
  test::TempDir folder;
  const std::string model = (folder.path() / "model.onnx").string();
  std::ofstream(model, std::ios::binary) << "not a model at all";
  const std::vector<float> input = ramp(4);
  std::vector<float> out;
  EXPECT_EQ(errorOf([&] { gxRun(model, input, {1, 1, 2, 2}, out, nullptr); }), "ONNX model is damaged");
  // Well formed to the walk, refused by ONNX Runtime with its own text.
  std::ofstream(model, std::ios::binary | std::ios::trunc) << std::string("\x08\x01", 2);
  const std::string runtime = errorOf([&] { gxRun(model, input, {1, 1, 2, 2}, out, nullptr); });
  EXPECT_FALSE(runtime.empty());
  EXPECT_NE(runtime, "ONNX model is damaged");

  // Nothing was cached: the same path now loads the good model.
  std::filesystem::copy_file(test::testModel("x2"), model, std::filesystem::copy_options::overwrite_existing);
  gxRun(model, input, {1, 1, 2, 2}, out, nullptr);
  EXPECT_EQ(out, std::vector<float>({-6.0f, -5.5f, -5.0f, -4.5f}));
}

}  // namespace
}  // namespace kelvo
