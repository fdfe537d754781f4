// The star detector's image passes against the same formulas on the host, on a
// small image whose size is not a multiple of the 16 x 16 work group: "luma",
// "cfaLuma" for every Bayer phase, and both directions of "gaussBlur" (red and
// luminance input). Then the list of candidates the fits take: the brightest, ties
// spread evenly over the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "astrometry/starDetector.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

constexpr int kW = 37;
constexpr int kH = 23;
constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kR = VK_FORMAT_R32_SFLOAT;
const float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};

std::vector<float> randomRgba(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.5f, 2.0f);
  std::vector<float> pixels(size_t(kW) * kH * 4);
  for (float& v : pixels) v = value(random);
  return pixels;
}

float luma(const float* rgb) {
  return rgb[0] * kLuma[0] + rgb[1] * kLuma[1] + rgb[2] * kLuma[2];
}

void expectClose(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], 1e-5f * std::max(1.0f, std::abs(want[i]))) << "pixel " << i;
  }
}

struct StarPassesTest : ::testing::Test {
  GpuContext& context = test::gpu();
  Image input{context, kW, kH, kRGBA};
  Image output{context, kW, kH, kR};

  std::vector<float> result() { return test::readBack(output); }
};

TEST_F(StarPassesTest, LumaWeighsTheColorsAndZeroesWhatIsNotANumber) {
  std::vector<float> pixels = randomRgba(1);
  pixels[4 * 5 + 1] = std::numeric_limits<float>::quiet_NaN();
  pixels[4 * 9 + 2] = std::numeric_limits<float>::infinity();
  input.upload(pixels.data());
  const std::shared_ptr<Shader> shader = Shader::create(context, "luma");
  ComputeDispatch pass(context, *shader);
  pass.read("u_image", input).write("u_luma", output);
  // Rounding up gives 3 x 2 groups of 16 x 16, that is 48 x 32 threads over 37 x 23 pixels, so the
  // threads past the right and bottom edges must write nothing.
  pass.submit((kW + 15) / 16, (kH + 15) / 16);
  std::vector<float> want(size_t(kW) * kH);
  for (size_t i = 0; i < want.size(); ++i) want[i] = luma(&pixels[i * 4]);
  want[5] = want[9] = 0;
  expectClose(result(), want);
}

// The host form of "cfaLuma": bilinear red, green and blue from their own photosites.
std::vector<float> cfaLuma(const std::vector<float>& rgba, int phaseX, int phaseY) {
  // Reflects without repeating the edge pixel: -1 becomes 1, and for n = 37 the index 37 becomes
  // 35. Reflection keeps each index's parity, so the Bayer pattern carries on past the border; the
  // clamp only matters for images under two pixels wide.
  auto mirror = [](int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp(i, 0, n - 1);
  };
  std::vector<float> out(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float sum[3] = {}, weight[3] = {};
      for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
          const int qx = mirror(x + i, kW), qy = mirror(y + j, kH);
          // Parity of the photosite relative to the phase: with phase (0, 0), (0, 0) is red (c =
          // 0), (1, 1) is blue (c = 2), and (1, 0) or (0, 1) is green (c = 1).
          const int cx = (qx - phaseX) & 1, cy = (qy - phaseY) & 1;
          const int c = cx == cy ? 2 * cx : 1;
          // Green takes its own site at 4 and its four edge neighbours at 1; its diagonal
          // neighbours are green too but get weight 0. Red and blue use the bilinear tent (2 -
          // |i|)(2 - |j|): 4 in the centre, 2 on an edge, 1 at a corner.
          const float w = c == 1 ? (i == 0 && j == 0 ? 4.0f : (i == 0 || j == 0 ? 1.0f : 0.0f))
                                 : float((2 - std::abs(i)) * (2 - std::abs(j)));
          // The raw mosaic value is the input's first channel; the other three channels are
          // ignored.
          sum[c] += w * rgba[(size_t(qy) * kW + qx) * 4];
          weight[c] += w;
        }
      }
      // Every 3 x 3 window holds at least one site of each colour with nonzero weight, so none of
      // these divisions is by zero.
      const float rgb[3] = {sum[0] / weight[0], sum[1] / weight[1], sum[2] / weight[2]};
      out[size_t(y) * kW + x] = luma(rgb);
    }
  }
  return out;
}

TEST_F(StarPassesTest, CfaLumaInterpolatesEachColorOfEveryPhase) {
  const std::vector<float> pixels = randomRgba(2);
  input.upload(pixels.data());
  const std::shared_ptr<Shader> shader = Shader::create(context, "cfaLuma");
  for (int phase = 0; phase < 4; ++phase) {
    SCOPED_TRACE(phase);
    ComputeDispatch pass(context, *shader);
    pass.read("u_raw", input).write("u_luma", output);
    // Bit 0 of the phase is phaseX and bit 1 is phaseY, so the loop runs through all four Bayer
    // phases.
    pass.uniform("phaseX", phase & 1).uniform("phaseY", phase >> 1);
    pass.submit((kW + 15) / 16, (kH + 15) / 16);
    expectClose(result(), cfaLuma(pixels, phase & 1, phase >> 1));
  }
}

TEST_F(StarPassesTest, GaussBlurInBothDirectionsRepeatsTheEdges) {
  const std::vector<float> pixels = randomRgba(3);
  input.upload(pixels.data());
  const std::vector<float> weights = starBlurWeights(1.6f);  // r = 3
  // Assumes an odd number of weights centred on the middle one: 7 weights give r = 3.
  const int r = int(weights.size() / 2);
  // Four bytes per float weight. Host-visible, coherent memory lets the weights be written through
  // the mapped pointer without a flush.
  GpuBuffer buffer = createGpuBuffer(context, weights.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  std::copy(weights.begin(), weights.end(), static_cast<float*>(buffer.mapped()));
  const std::shared_ptr<Shader> shader = Shader::create(context, "gaussBlur");
  for (int sampleRgb = 0; sampleRgb < 2; ++sampleRgb) {
    for (int vertical = 0; vertical < 2; ++vertical) {
      SCOPED_TRACE(testing::Message() << "rgb " << sampleRgb << " vertical " << vertical);
      // The weight buffer is bound on the shader again before each dispatch is built.
      shader->buffer("u_weights", buffer.buffer());
      ComputeDispatch pass(context, *shader);
      pass.read("u_image", input).write("u_out", output);
      pass.uniform("radius", r).uniform("sampleRgb", sampleRgb).uniform("width", kW);
      pass.uniform("height", kH).uniform("dirX", 1 - vertical).uniform("dirY", vertical);
      pass.submit((kW + 15) / 16, (kH + 15) / 16);
      std::vector<float> want(size_t(kW) * kH);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          float sum = 0;
          for (int i = -r; i <= r; ++i) {
            // Edges are repeated by clamping here, not mirrored as in cfaLuma.
            const int qx = std::clamp(x + (vertical ? 0 : i), 0, kW - 1);
            const int qy = std::clamp(y + (vertical ? i : 0), 0, kH - 1);
            const float* p = &pixels[(size_t(qy) * kW + qx) * 4];
            // With sampleRgb the kernel blurs the luma of each pixel; without it, the red channel
            // alone.
            sum += weights[i + r] * (sampleRgb ? luma(p) : p[0]);
          }
          want[size_t(y) * kW + x] = sum;
        }
      }
      expectClose(result(), want);
    }
  }
}

// The candidate record of "starCandidates" as "starCandidateOrder" reads it: the
// cell's position (here its index) and the brightness bin in the flags' high half.
struct CandidateRecord {
  uint32_t packedXY, flags;
  float rest[6];
};
// The shader reads 32-byte records, so this layout must match it byte for byte.
static_assert(sizeof(CandidateRecord) == 32);
// In packedXY this value marks a cell without a candidate; the output list is pre-filled with the
// same bytes.
constexpr uint32_t kEmptyCell = 0xffffffffu;
constexpr size_t kBrightnessBins = 8192;

// "starCandidateOrder" over cells holding a candidate of bin `bins[i]` (-1: none):
// the cells it lists, in list order.
std::vector<uint32_t> listedCells(GpuContext& context, const std::vector<int>& bins, int maxOut) {
  const auto hostBuffer = [&](uint64_t bytes) {
    return createGpuBuffer(context, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  };
  GpuBuffer cells = hostBuffer(bins.size() * sizeof(CandidateRecord));
  GpuBuffer counts = hostBuffer(kBrightnessBins * 4);
  GpuBuffer list = hostBuffer(uint64_t(maxOut) * sizeof(CandidateRecord));
  auto* records = static_cast<CandidateRecord*>(cells.mapped());
  auto* binCounts = static_cast<uint32_t*>(counts.mapped());
  std::fill(binCounts, binCounts + kBrightnessBins, 0u);
  size_t candidates = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    const bool empty = bins[i] < 0;
    // packedXY carries the cell index, so the list can be traced back to its cells. The bin goes
    // in the high 16 bits of the flags: bin 40 becomes 40 << 16.
    records[i] = CandidateRecord{empty ? kEmptyCell : uint32_t(i), empty ? 0u : uint32_t(bins[i]) << 16, {}};
    // The per-bin counts form the histogram that the shader reads alongside the cells; candidates
    // counts the non-empty cells.
    if (!empty) ++binCounts[bins[i]], ++candidates;
  }
  // Every byte set to 0xff, so places the shader leaves unwritten read as kEmptyCell.
  std::memset(list.mapped(), 0xff, uint64_t(maxOut) * sizeof(CandidateRecord));
  const std::shared_ptr<Shader> shader = Shader::create(context, "starCandidateOrder");
  // A single work group orders the whole list.
  ComputeDispatch(context, *shader)
      .read("u_peaks", cells)
      .read("u_bins", counts)
      .write("u_out", list)
      .uniform("cellCount", int(bins.size()))
      .uniform("maxOut", maxOut)
      .groups(1)
      .submit();
  const auto* listed = static_cast<const CandidateRecord*>(list.mapped());
  std::vector<uint32_t> result;
  // Only the places a full run must fill are read: min(candidates, maxOut).
  for (size_t k = 0; k < std::min(candidates, size_t(maxOut)); ++k) result.push_back(listed[k].packedXY);
  return result;
}

TEST_F(StarPassesTest, CandidateListTakesTheBrightestAndSpreadsTiesOverTheFrame) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> anyBin(0, int(kBrightnessBins) - 1);
  // sparse has 1667 candidates in 5000 cells; full has 5000 candidates in bins 0 to 49, about 100
  // per bin; tied has 299 990 cells in bin 40 and its last 10 in bin 41; fits has 1000 candidates.
  std::vector<int> sparse(5000, -1), full(5000), tied(300000, 40), fits(1000);
  for (size_t i = 0; i < sparse.size(); i += 3) sparse[i] = anyBin(random);
  for (int& b : full) b = anyBin(random) % 50;  // many ties in every bin
  for (size_t i = tied.size() - 10; i < tied.size(); ++i) tied[i] = 41;
  for (int& b : fits) b = anyBin(random);
  struct Case {
    const char* name;
    const std::vector<int>& bins;
    int maxOut;
  } cases[] = {
      {"fewer candidates than the list", sparse, 4096},
      {"the list fills in a bin shared by many", full, 700},
      // 299 990 tied candidates for 65 526 places: products past 32 bits.
      {"one bin holds nearly all", tied, 65536},
      {"exactly as many candidates as the list", fits, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> listed = listedCells(context, c.bins, c.maxOut);
    const size_t candidates =
        size_t(std::count_if(c.bins.begin(), c.bins.end(), [](int b) { return b >= 0; }));
    // The list is full up to its length, comes out in cell order and lists no cell twice.
    ASSERT_EQ(listed.size(), std::min(candidates, size_t(c.maxOut)));
    ASSERT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    ASSERT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    std::vector<bool> isListed(c.bins.size(), false);
    // Starts above any bin, so the first listed cell sets it.
    int faintestListed = int(kBrightnessBins);
    for (const uint32_t cell : listed) {
      ASSERT_LT(cell, c.bins.size());
      ASSERT_GE(c.bins[cell], 0);
      isListed[cell] = true;
      faintestListed = std::min(faintestListed, c.bins[cell]);
    }
    // Nothing left out is brighter than what is listed; in the bin the list ended in,
    // the first m of its candidates in cell order hold their share of places within one.
    size_t leftOut = 0;
    for (size_t i = 0; i < c.bins.size(); ++i) {
      if (c.bins[i] < 0 || isListed[i]) continue;
      // Higher bins are brighter: no candidate left out may sit above the faintest listed bin.
      ASSERT_LE(c.bins[i], faintestListed) << "cell " << i;
      leftOut += c.bins[i] == faintestListed;
    }
    std::vector<size_t> members;
    for (size_t i = 0; i < c.bins.size(); ++i) {
      if (c.bins[i] == faintestListed) members.push_back(i);
    }
    // The fraction of the boundary bin that made the list. In the tied case, 10 places go to bin
    // 41 and 65 526 remain for 299 990 members, about 0.218. When everything is listed, leftOut is
    // 0 and the share is 1.
    const double share = double(members.size() - leftOut) / double(members.size());
    size_t taken = 0;
    for (size_t m = 0; m < members.size(); ++m) {
      taken += isListed[members[m]];
      // An even spread keeps the running count within one place of share times members seen; for
      // example, after 1000 tied members about 218 are listed.
      ASSERT_NEAR(double(taken), share * double(m + 1), 1.0) << "member " << m;
    }
  }
}

}  // namespace
}  // namespace kelvo
