// The tone and color nodes on a 24-megapixel RGBA image (6000 x 4000): each node's
// GPU pass (Adjustments, Blend in screen mode, Curves, Sharpen with all three scales)
// run through the node with a new input hash per iteration, beside an 8-thread host
// loop of the same arithmetic; Sharpen also beside OpenCV's Gaussian unsharp mask.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "benchContext.h"
#include "benchSky.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/curves/nodeCurves.h"
#include "nodes/tone/nodeSharpen.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = kelvo::bench::kSkyWidth;
constexpr int kHeight = kelvo::bench::kSkyHeight;
constexpr size_t kPixels = kelvo::bench::kSkyPixels;
constexpr int kThreads = 8;

// The shared synthetic sky, stretched: background 0.2.
const std::vector<float>& sky() {
  static const std::vector<float> made = kelvo::bench::makeSky(0.2f, 0.03f, 1.1f);
  return made;
}

// The image is acquired and uploaded once, on the first call. Each call then returns a new Frame
// that points at it with hash 1, so runNode can change the hash on its own copy without touching
// the shared image.
kelvo::Frame skyFrame() {
  static kelvo::ImageRef image = [] {
    kelvo::ImageRef made =
        context().images().acquireRef("bench.sky", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    made->upload(sky().data());
    return made;
  }();
  kelvo::Frame frame;
  frame.image = image;
  frame.hash = 1;
  return frame;
}

// Rows split into kThreads bands, `band(firstPixel, endPixel)` on each.
void onThreads(const std::function<void(size_t, size_t)>& band) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Band starts are rounded down to a whole row, so every band holds whole rows; for a 6000 x
    // 4000 image, band 1 starts at 24,000,000 / 8 = 3,000,000, which is row 500 exactly. The last
    // band ends at kPixels so any rows left by the rounding still get processed.
    const size_t first = kPixels * t / kThreads / kWidth * kWidth;
    const size_t end = t + 1 == kThreads ? kPixels : kPixels * (t + 1) / kThreads / kWidth * kWidth;
    threads.emplace_back(band, first, end);
  }
  for (std::thread& thread : threads) thread.join();
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

// Evaluates `node` with a new input hash each time, so the pass runs every iteration.
void runNode(benchmark::State& state, kelvo::Node& node, int inputs = 1) {
  // Every input gets the same sky, so Blend screens the image with itself. Only input 0's hash is
  // bumped, both in the three untimed warm-up evaluations and in the timed loop, so the node sees
  // a new hash on every evaluate.
  for (int i = 0; i < inputs; ++i) node.input(i).frame = skyFrame();
  uint64_t hash = 1;
  for (int warm = 0; warm < 3; ++warm) {
    node.input(0).frame.hash = ++hash;
    node.evaluate();
  }
  for (auto _ : state) {
    node.input(0).frame.hash = ++hash;
    node.evaluate();
  }
  report(state);
}

// Adjustments: the shader's arithmetic with every step active.
constexpr float kGreen = 0.5f, kTemp = 0.2f, kTint = -0.1f, kVibrance = 0.3f, kSaturation = 1.2f;

void adjustBand(const float* in, float* out, size_t first, size_t end) {
  // Temperature scales red up and blue down by exp2(±temp/2): with kTemp 0.2, warm is about 1.072
  // and cool about 0.933. Tint multiplies green by exp2(0.05), about 1.035.
  const float warm = std::exp2(0.5f * kTemp), cool = std::exp2(-0.5f * kTemp), tint = std::exp2(-0.5f * kTint);
  for (size_t i = first; i < end; ++i) {
    float r = in[4 * i], g = in[4 * i + 1], b = in[4 * i + 2];
    // Green can only drop here, toward the lower of itself and the red-blue mean: with r = b = 0.2
    // and g = 0.4, the target is 0.2 and g becomes 0.4 + 0.5 * (0.2 - 0.4) = 0.3.
    g += kGreen * (std::min(g, 0.5f * (r + b)) - g);
    r *= warm;
    b *= cool;
    g *= tint;
    const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // Chroma is measured once, before both factors are applied; it is forced to 0 when the
    // brightest channel is not positive, which avoids dividing by zero or a negative.
    const float chroma = hi > 0 ? std::clamp((hi - lo) / hi, 0.0f, 1.0f) : 0.0f;
    // First comes vibrance, 1 + 0.3 * (1 - chroma), which is 1.3 for a grey pixel and 1.0 at full
    // chroma. Saturation 1.2 follows. Luma is taken again from the values the previous factor
    // left.
    for (float factor : {1 + kVibrance * (1 - chroma), kSaturation}) {
      const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      r = luma + (r - luma) * factor;
      g = luma + (g - luma) * factor;
      b = luma + (b - luma) * factor;
    }
    out[4 * i] = r;
    out[4 * i + 1] = g;
    out[4 * i + 2] = b;
    out[4 * i + 3] = in[4 * i + 3];
  }
}

void BM_AdjustmentsNode(benchmark::State& state) {
  static kelvo::NodeAdjustments node(context());
  node.setGreen(kGreen);
  node.setTemp(kTemp);
  node.setTint(kTint);
  node.setVibrance(kVibrance);
  node.setSaturation(kSaturation);
  runNode(state, node);
}

void BM_AdjustmentsHost(benchmark::State& state) {
  const std::vector<float>& in = sky();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    onThreads([&](size_t first, size_t end) { adjustBand(in.data(), out.data(), first, end); });
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_BlendNode(benchmark::State& state) {
  static kelvo::NodeBlend node(context());
  node.setMode(kelvo::NodeBlend::screen);
  runNode(state, node, 2);
}

void BM_BlendHost(benchmark::State& state) {
  const std::vector<float>& base = sky();
  // The overlay is the sky's floats in reverse order, so it differs from the base; each pixel's
  // channel order is reversed too.
  std::vector<float> overlay(base.rbegin(), base.rend()), out(base.size());
  for (auto _ : state) {
    onThreads([&](size_t first, size_t end) {
      for (size_t i = first; i < end; ++i) {
        for (size_t c = 0; c < 3; ++c) {
          const float b = base[4 * i + c], o = overlay[4 * i + c];
          // Screen blend: base 0.2 with overlay 0.5 gives 0.2 + 0.5 - 0.1 = 0.6. Alpha is copied
          // from the base.
          out[4 * i + c] = b + o - b * o;
        }
        out[4 * i + 3] = base[4 * i + 3];
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void shapeCurves(kelvo::NodeCurves& node) {
  kelvo::NodeCurves::Curve& master = node.curve(0);
  // Each curve gets three points with point 0 left as it is. The master lifts 0.2 to 0.35 and red
  // lowers 0.5 to 0.45; changed() follows the edits.
  master.count = 3;
  master.points[1] = {0.2f, 0.35f};
  master.points[2] = {1, 1};
  kelvo::NodeCurves::Curve& red = node.curve(1);
  red.count = 3;
  red.points[1] = {0.5f, 0.45f};
  red.points[2] = {1, 1};
  node.changed();
}

float lookup(const std::vector<float>& lut, float v, int curve) {
  // The table holds 512 rows of four interleaved curves. Input is clamped to [0, 1] and scaled by
  // 511, with the index capped at 510 so i + 1 stays in range: v = 1 gives t = 511, i = 510, f =
  // 1, which is row 511 exactly. NaN and negatives map to t = 0.
  const float t = v > 0 ? std::min(v, 1.0f) * 511.0f : 0.0f;
  const int i = std::min(static_cast<int>(t), 510);
  const float f = t - static_cast<float>(i);
  const float a = lut[4 * i + curve], b = lut[4 * (i + 1) + curve];
  return a + (b - a) * f;
}

void BM_CurvesNode(benchmark::State& state) {
  static kelvo::NodeCurves node(context());
  shapeCurves(node);
  runNode(state, node);
}

void BM_CurvesHost(benchmark::State& state) {
  kelvo::NodeCurves node(context());
  shapeCurves(node);
  std::vector<float> lut(4 * 512);
  for (int i = 0; i < 512; ++i)
    for (int c = 0; c < 4; ++c) lut[4 * i + c] = kelvo::evaluateTone(node.curve(c), i / 511.0f);
  const std::vector<float>& in = sky();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    onThreads([&](size_t first, size_t end) {
      for (size_t i = first; i < end; ++i) {
        for (int c = 0; c < 3; ++c) {
          const float v = in[4 * i + c];
          // NaN passes through unchanged. Other values go through the master curve (column 0),
          // then through channel c's own curve (column c + 1).
          out[4 * i + c] = std::isnan(v) ? v : lookup(lut, lookup(lut, v, 0), c + 1);
        }
        out[4 * i + 3] = in[4 * i + 3];
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

constexpr float kWeights[3] = {1.0f, 0.8f, 0.5f};

void BM_SharpenNode(benchmark::State& state) {
  static kelvo::NodeSharpen node(context());
  for (int s = 0; s < 3; ++s) node.setWeight(s, kWeights[s]);
  runNode(state, node);
  state.counters["chunkRows"] = node.chunkState().rows;
}

// One a trous pass on the host, as the shader does it.
void sharpenPassBand(const float* source, float* low, float* result, const kelvo::SharpenPass& pass, size_t first,
                     size_t end) {
  static const float k3[3] = {0.25f, 0.5f, 0.25f};
  static const float k5[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
  // Three or fewer taps selects the 3-tap kernel, otherwise the 5-tap one. Both kernels sum to 1,
  // and the taps are spaced 2^step pixels apart.
  const bool narrow = pass.taps <= 3;
  const int count = narrow ? 3 : 5;
  const float* k = narrow ? k3 : k5;
  const int spacing = 1 << pass.step;
  for (size_t at = first; at < end; ++at) {
    const int x = static_cast<int>(at % kWidth), y = static_cast<int>(at / kWidth);
    const float* centre = source + 4 * at;
    float sum[4] = {};
    for (int j = 0; j < count; ++j) {
      // Rows and columns past the edge are clamped to the border pixel.
      const int sy = std::clamp(y + (j - count / 2) * spacing, 0, kHeight - 1);
      for (int i = 0; i < count; ++i) {
        const int sx = std::clamp(x + (i - count / 2) * spacing, 0, kWidth - 1);
        const float w = k[j] * k[i];
        const float* s = source + 4 * (static_cast<size_t>(sy) * kWidth + sx);
        for (int c = 0; c < 4; ++c) {
          const float d = s[c] - centre[c];
          // Weighted differences from the centre are summed. A non-finite difference is dropped,
          // so NaN or infinity in a neighbour does not spread.
          if (std::isfinite(d)) sum[c] += w * d;
        }
      }
    }
    // With every difference finite, centre + sum equals the kernel's weighted mean, and that is
    // this scale's low image for all four channels.
    for (int c = 0; c < 4; ++c) low[4 * at + c] = centre[c] + sum[c];
    // Result moves away from the low image by boost times the detail removed; alpha is never
    // changed here.
    for (int c = 0; c < 3; ++c) result[4 * at + c] -= pass.boost * sum[c];
  }
}

void BM_SharpenHost(benchmark::State& state) {
  const std::vector<float>& in = sky();
  std::vector<float> result(in.size()), lows[2] = {std::vector<float>(in.size()), std::vector<float>(in.size())};
  const std::vector<kelvo::SharpenPass> passes =
      kelvo::sharpenPassPlan({kWeights[0], kWeights[1], kWeights[2]}, 7);
  for (auto _ : state) {
    onThreads([&](size_t first, size_t end) {
      // Result starts as a copy of the input on every iteration, because the passes then subtract
      // into it.
      std::copy(in.begin() + 4 * first, in.begin() + 4 * end, result.begin() + 4 * first);
    });
    for (const kelvo::SharpenPass& pass : passes) {
      // The low images ping-pong: a step-0 pass reads the input, and a step s pass reads lows[(s -
      // 1) % 2], the buffer a step s - 1 pass writes, while it writes lows[s % 2].
      const float* source = pass.step == 0 ? in.data() : lows[(pass.step - 1) % 2].data();
      float* low = lows[pass.step % 2].data();
      onThreads([&](size_t first, size_t end) { sharpenPassBand(source, low, result.data(), pass, first, end); });
    }
    benchmark::DoNotOptimize(result.data());
  }
  report(state);
}

// out = in + amount * (in - gaussian(in)), OpenCV's own threads (8).
void BM_SharpenOpenCvUnsharpMask(benchmark::State& state) {
  cv::setNumThreads(kThreads);
  const std::vector<float>& pixels = sky();
  // The Mat wraps the sky without copying it; the const_cast only suits the constructor, since
  // this Mat is only read.
  const cv::Mat in(kHeight, kWidth, CV_32FC4, const_cast<float*>(pixels.data()));
  cv::Mat blurred, out;
  // The argument is sigma in tenths: 10 gives 1.0 and 30 gives 3.0.
  const double sigma = static_cast<double>(state.range(0)) / 10;
  for (auto _ : state) {
    cv::GaussianBlur(in, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    // 2 * in - blurred, the same as in + 1 * (in - blurred), so the amount is 1.
    cv::addWeighted(in, 2.0, blurred, -1.0, 0.0, out);
    benchmark::DoNotOptimize(out.data);
  }
  report(state);
}

// Each benchmark runs for at least two seconds of real time, and items per second counts pixels.
BENCHMARK(BM_AdjustmentsNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AdjustmentsHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BlendNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BlendHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurvesNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurvesHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SharpenNode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SharpenHost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Sigma 1.0 is about the first scale's reach; 3.0 about all three scales'.
BENCHMARK(BM_SharpenOpenCvUnsharpMask)->ArgName("sigma10")->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
