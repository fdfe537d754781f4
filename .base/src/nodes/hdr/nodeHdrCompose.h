#pragma once
// NodeHdrCompose: the processing node that merges up to three linear exposures of one
// field. The exposure with the brightest background (or, when the backgrounds do not
// tell, the brightest stars) is the base; every other one, a donor, is aligned to it
// by star matching and brought to its brightness by the median flux ratio of the
// matched stars and the background difference. One "hdrCompose" pass then replaces
// the base where it nears the clip level by the donors, feathered below it, and
// writes the composite and a mask of how much each pixel took from the donors.
//
// The star work (a plate per input: stars, background, star level) runs only for an
// input whose image or hash changed; a clip or feather change re-runs only the pass on
// the kept solution. A failed composition is remembered under its content hash and not
// retried until an input, the clip or the feather changes.
//
// Owns its shader instance, the star detector and background measure (made on first
// use), the plates, the donors, the solution and the result and mask images. The
// card's sliders and labels are owned by the view tree; the node tracks them and reads
// them as gone once destroyed. UI thread only; detection, measurement and the pass
// each wait for the GPU.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "astrometry/star.h"
#include "common/vecmath.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/parameters.h"

namespace kelvo {

class BackgroundMeasure;
class GpuContext;
class Shader;
class StarDetector;

class NodeHdrCompose : public Node {
public:
  // The measurement of one input.
  struct Plate {
    ImageRef image;  // the image it was measured on
    uint64_t hash = 0;
    std::vector<Star> stars;
    float background[3] = {0, 0, 0};
    float luminanceBackground = 0;
    float starLevel = 0;
    bool prepared = false;
  };
  // One donor aligned and scaled to the base; the neutral donor has no image.
  struct Donor {
    ImageRef image;
    int input = -1;
    mat3 transform;  // base pixels to donor pixels, FITS 1-based positions
    float scale = 1;
    float bias[3] = {0, 0, 0};  // base background - scale * donor background
    int width = 0, height = 0;
    float rms = 0;  // residual of its star match, pixels
  };

  explicit NodeHdrCompose(GpuContext& context);
  ~NodeHdrCompose() override;

  const char* typeName() const override { return "HDR Compose"; }
  const char* typeId() const override { return nodeTypes::hdrCompose; }
  float viewWidth() const override { return 180; }
  // {"clip", "feather"}.
  json::value writeSettings() const override;
  // Throws std::runtime_error "hdr settings must be an object"; a member that is not a
  // finite number counts as 0 and is clamped like the setters.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  // The card: "Clip" and "Feather" sliders, the "Base", "Scale" and "RMS" rows and the
  // status line, shown only while there is a status; all read their texts themselves.
  void buildView(ui::View& box) override;

  // Held to [0.05, 1] and [0, 0.5], in steps of 0.001; a non-finite value changes nothing.
  void setClip(float value);
  void setFeather(float value);

  uint64_t contentHash() const;
  // Measures input i when its image or hash changed; false when it holds no image.
  // Throws error_t "HDR input %d: not enough stars" / "HDR input %d: background
  // measure failed".
  bool prepare(int input);
  // Runs the pass over the base with `count` donors (0 to 2) into the result and mask.
  void compose(const Frame& base, const Donor* donors, int count);

  float clip() const;
  float feather() const;
  const std::string& status() const { return status_; }
  // The card's values: "Base", "Scale" and "RMS" ("—" without a solution).
  std::string baseText() const;
  std::string scaleText() const;
  std::string rmsText() const;
  const Plate& plate(int input) const { return plates_[input]; }
  const Donor& donor(int index) const { return donors_[index]; }
  int baseInput() const { return solution_.base; }
  // The images the last pass wrote; empty after a failure or with no input.
  const ImageRef& resultImage() const { return result_; }
  const ImageRef& maskImage() const { return mask_; }

  // Work done since construction: star detections, star matchings and passes.
  struct Counters {
    int detections = 0;
    int matchings = 0;
    int passes = 0;
  };
  const Counters& counters() const { return counters_; }

private:
  struct Solution {
    std::array<const Image*, 3> images{};
    std::array<uint64_t, 3> hashes{};
    int count = 0;
    int base = -1;
    int donorCount = 0;
    bool exists = false;
  };

  // Solves when the kept solution does not fit the inputs, then composes; false,
  // through fail, when either throws. `from` becomes the frame the outputs copy.
  bool run(const std::vector<int>& inUse, Frame& from);
  // Measures the inputs in use, picks the base and matches the donors to it.
  void solve(const std::vector<int>& inUse);
  // The status becomes the message; the solution and the donors are dropped.
  void fail(const std::string& message);
  // The solution was made from the inputs as they stand and has a base.
  bool solutionReusable() const;
  void stampSolution(int count, int base);
  // Donors of the solution the card shows: none while failed.
  int donorsShown() const;
  Donor matchDonor(int donorInput, int baseInput);

  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
  std::unique_ptr<StarDetector> detector_;
  std::unique_ptr<BackgroundMeasure> measure_;
  ImageRef result_;
  ImageRef mask_;
  Plate plates_[3];
  Donor donors_[2];
  Solution solution_;
  Parameters values_;
  uint64_t failedHash_ = 0;
  std::string status_;
  Counters counters_;
};

}  // namespace kelvo
