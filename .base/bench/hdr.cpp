// HDR compose of three 24-megapixel exposures (6000 x 4000: one star field at full,
// a quarter and a sixteenth of the light, the shorter ones shifted and slightly
// turned, over fainter skies):
//
//   BM_HdrComposePass   the "hdrCompose" pass alone, base and two donors (the clip or
//                       feather change path);
//   BM_HdrEvaluate      the node's whole first evaluation with new input hashes each
//                       time: three star detections and background measurements, two
//                       matchings, the pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "benchContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/hdr/nodeHdrCompose.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Light {
  double x, y, amplitude;
};

const std::vector<Light>& stars() {
  static const std::vector<Light> made = [] {
    std::mt19937 random(9);
    std::uniform_real_distribution<double> x(20, kWidth - 20), y(20, kHeight - 20), magnitude(0, 5);
    std::vector<Light> list;
    for (int i = 0; i < 3000; ++i) list.push_back({x(random), y(random), 1.5 * std::pow(10.0, -0.4 * magnitude(random))});
    return list;
  }();
  return made;
}

// The field at `gain` of the light over `sky`, turned by `radians` about the centre and
// shifted, clipped at 1.
kelvo::ImageRef exposure(double gain, float sky, double radians, double dx, double dy, unsigned seed) {
  std::vector<float> rgba(size_t{kWidth} * kHeight * 4);
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = rgba[i + 1] = rgba[i + 2] = sky + noise(random);
    rgba[i + 3] = 1;
  }
  const double c = std::cos(radians), s = std::sin(radians);
  for (const Light& star : stars()) {
    const double mx = star.x - kWidth / 2.0, my = star.y - kHeight / 2.0;
    const double x = kWidth / 2.0 + mx * c - my * s + dx, y = kHeight / 2.0 + mx * s + my * c + dy;
    for (int j = static_cast<int>(y) - 8; j <= static_cast<int>(y) + 8; ++j) {
      for (int i = static_cast<int>(x) - 8; i <= static_cast<int>(x) + 8; ++i) {
        if (i < 0 || j < 0 || i >= kWidth || j >= kHeight) continue;
        const double r2 = (i + 1 - x) * (i + 1 - x) + (j + 1 - y) * (j + 1 - y);
        const float light = static_cast<float>(gain * star.amplitude * std::exp(-r2 / (2 * 1.7 * 1.7)));
        float* p = &rgba[(static_cast<size_t>(j) * kWidth + i) * 4];
        for (int k = 0; k < 3; ++k) p[k] += light;
      }
    }
  }
  for (float& v : rgba) v = std::min(v, 1.0f);
  kelvo::ImageRef image = context().images().acquireRef("bench.exposure", kWidth, kHeight,
                                                         VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(rgba.data());
  return image;
}

const std::vector<kelvo::ImageRef>& exposures() {
  static const std::vector<kelvo::ImageRef> made = {exposure(1, 0.08f, 0, 0, 0, 1),
                                                    exposure(0.25, 0.02f, 0.002, 4.5, -3.25, 2),
                                                    exposure(0.0625, 0.005f, -0.001, -2.5, 6.0, 3)};
  return made;
}

kelvo::Frame frameOf(const kelvo::ImageRef& image, uint64_t hash) {
  kelvo::Frame frame;
  frame.hash = hash;
  frame.image = image;
  frame.domain = kelvo::ImageDomain::linear;
  return frame;
}

void BM_HdrComposePass(benchmark::State& state) {
  const std::vector<kelvo::ImageRef>& images = exposures();
  kelvo::NodeHdrCompose node(context());
  kelvo::NodeHdrCompose::Donor donors[2];
  for (int k = 0; k < 2; ++k) {
    donors[k].image = images[k + 1];
    donors[k].input = k + 1;
    donors[k].width = kWidth;
    donors[k].height = kHeight;
    donors[k].scale = k == 0 ? 4.0f : 16.0f;
    donors[k].transform.m[6] = k == 0 ? 4.5f : -2.5f;
    donors[k].transform.m[7] = k == 0 ? -3.25f : 6.0f;
  }
  const kelvo::Frame base = frameOf(images[0], 1);
  node.compose(base, donors, 2);
  for (auto _ : state) node.compose(base, donors, 2);
}

void BM_HdrEvaluate(benchmark::State& state) {
  const std::vector<kelvo::ImageRef>& images = exposures();
  kelvo::NodeHdrCompose node(context());
  uint64_t hash = 10;
  const auto evaluate = [&] {
    for (int i = 0; i < 3; ++i) node.input(i).frame = frameOf(images[i], ++hash);
    node.evaluate();
  };
  evaluate();  // warmed: the detector's and the pass's images come from the pool after this
  for (auto _ : state) {
    evaluate();
    if (!node.status().empty()) state.SkipWithError(node.status().c_str());
  }
  state.counters["donors"] = node.donor(1).input >= 0 ? 2 : 1;
}

}  // namespace

BENCHMARK(BM_HdrComposePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_HdrEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
