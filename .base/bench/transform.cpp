// The Transform node at a free angle (33 degrees, the cover zoom, bilinear) on a
// 24-megapixel RGBA float frame (6000 x 4000), beside OpenCV's warpAffine on 8 threads
// with the same inverse map, the same filter and the edge pixels continued:
//
//   BM_TransformPass    our "transform" pass into a kept image (render: device idle,
//                       one dispatch, wait);
//   BM_TransformNode    the node's evaluation with a new input hash each time (the
//                       WCS and geometry carried, the kept work image reused);
//   BM_WarpAffineOpenCv cv::warpAffine, INTER_LINEAR | WARP_INVERSE_MAP, BORDER_REPLICATE.
//
// "ours/opencv" is the pass's time over OpenCV's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "benchContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/transform/nodeTransform.h"
#include "nodes/transform/transformMapping.h"

namespace {

using kelvo::bench::context;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr float kAngle = 33;

const std::vector<float>& pixels() {
  static const std::vector<float> made = [] {
    std::vector<float> rgba(size_t{kWidth} * kHeight * 4);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (float& v : rgba) v = value(random);
    return rgba;
  }();
  return made;
}

kelvo::ImageRef& source() {
  static kelvo::ImageRef image = [] {
    kelvo::ImageRef made =
        context().images().acquireRef("bench.source", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    made->upload(pixels().data());
    return made;
  }();
  return image;
}

double passSeconds = 0;

void BM_TransformPass(benchmark::State& state) {
  kelvo::NodeTransform node(context());
  node.setAngle(kAngle);
  kelvo::ImageRef target = context().images().acquireRef("bench.target", kWidth, kHeight,
                                                          VK_FORMAT_R32G32B32A32_SFLOAT);
  node.render(*source(), *target, 0, 0);  // the first write into fresh memory is dearer
  const Clock::time_point start = Clock::now();
  for (auto _ : state) node.render(*source(), *target, 0, 0);
  passSeconds = seconds(start) / static_cast<double>(state.iterations());
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                  benchmark::Counter::kIsRate);
}

void BM_TransformNode(benchmark::State& state) {
  kelvo::NodeTransform node(context());
  node.setAngle(kAngle);
  uint64_t hash = 1;
  for (auto _ : state) {
    kelvo::Frame frame;
    frame.hash = ++hash;
    frame.image = source();
    node.input(0).frame = frame;
    node.evaluate();
    benchmark::DoNotOptimize(node.output(0).frame.hash);
  }
}

void BM_WarpAffineOpenCv(benchmark::State& state) {
  cv::setNumThreads(8);
  const cv::Mat in(kHeight, kWidth, CV_32FC4, const_cast<float*>(pixels().data()));
  cv::Mat out(kHeight, kWidth, CV_32FC4);
  const kelvo::TransformAffine map = kelvo::transformAffine(kWidth, kHeight, 0, 0, false, false, -1, kAngle);
  const cv::Matx23d inverse(map.j11, map.j12, map.offsetX, map.j21, map.j22, map.offsetY);
  // Warmed as our pass is: the first call pays for fresh memory and OpenCV's threads.
  cv::warpAffine(in, out, inverse, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    cv::warpAffine(in, out, inverse, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  const double opencvSeconds = seconds(start) / static_cast<double>(state.iterations());
  if (passSeconds > 0) state.counters["ours/opencv"] = passSeconds / opencvSeconds;
}

}  // namespace

BENCHMARK(BM_TransformPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_TransformNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WarpAffineOpenCv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
