/*
 * Composes up to three linear exposures into an image and a mask with one GPU pass. evaluate
 * collects the inputs that have images and hands run to processFrames. run reuses the last
 * solution when every input's image pointer and hash match it; otherwise solve detects stars and
 * background per input, orders the inputs to pick a base, and matches each donor to the base for a
 * transform, flux scale and bias. compose then binds the base, the donors and the clip and feather
 * values. A failure stores its message as the card's status and clears the solution, and the
 * card's table reads base, scale and rms from the stored donors.
 */
#include "nodes/hdr/nodeHdrCompose.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "analyzers/backgroundMeasure.h"
#include "astrometry/globalStarMatch.h"
#include "astrometry/starDetector.h"
#include "common/contentHash.h"
#include "common/error.h"
#include "common/format.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "nodes/framePublish.h"
#include "nodes/hdr/hdrExposure.h"
#include "nodes/parameters.h"
#include "nodes/processingCard.h"
#include "ui/controls/label.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/slider.h"
#include "ui/controls/statTable.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
// An input with fewer detected stars than this fails preparation.
constexpr int kMinStars = 8;
constexpr char kNone[] = "\u2014";
// In settings and hash order.
enum { kClip, kFeather };
// The ranges here match the clamps in setClip and setFeather.
constexpr ParameterSpec kSpecs[] = {
    {"clip", 0.05f, 1, 0.85f, "Clip", 1, "", 3},
    {"feather", 0, 0.5f, 0.08f, "Feather", 1, "", 3},
};

// v rounded to the nearest multiple of 0.001 (halves away from zero).
float roundToThousandth(float v) {
  // The product is taken in double precision. For example, 0.8456 becomes 845.6, rounds to 846,
  // and gives 0.846.
  return static_cast<float>(std::round(static_cast<double>(v) * 1000.0) / 1000.0);
}

// The matrix stores its columns contiguously; each one is padded with 0 for a vec4 uniform.
vec4 column(const mat3& m, int c) { return {m.m[c * 3], m.m[c * 3 + 1], m.m[c * 3 + 2], 0}; }

}  // namespace

// Group -1 keeps these ports out of the sibling flood in domainMask, so the mask's either does not
// widen the linear image.
NodeHdrCompose::NodeHdrCompose(GpuContext& context)
    : context_(context), shader_(Shader::create(context, "hdrCompose")), values_(*this, kSpecs) {
  addInput(PortKind::image, "1", ImageDomain::linear, -1);
  addInput(PortKind::image, "2", ImageDomain::linear, -1);
  addInput(PortKind::image, "3", ImageDomain::linear, -1);
  addOutput(PortKind::image, "image", ImageDomain::linear, -1);
  addOutput(PortKind::image, "mask", ImageDomain::either, -1);
}

NodeHdrCompose::~NodeHdrCompose() = default;

json::value NodeHdrCompose::writeSettings() const {
  json::value settings;
  values_.write(settings);
  return settings;
}

void NodeHdrCompose::readSettings(const json::value& settings) {
  // Values go through the setters, which clamp and round them.
  if (settings.get_type() != json::type::object) throw std::runtime_error("hdr settings must be an object");
  setClip(readParameter(settings(kSpecs[kClip].key), kSpecs[kClip]));
  setFeather(readParameter(settings(kSpecs[kFeather].key), kSpecs[kFeather]));
}

// Both are kept to thousandths, as the card shows them.
void NodeHdrCompose::setClip(float value) {
  // A NaN or infinite value is ignored, keeping the current setting.
  if (std::isfinite(value)) values_.set(kClip, roundToThousandth(std::clamp(value, 0.05f, 1.0f)));
}

void NodeHdrCompose::setFeather(float value) {
  if (std::isfinite(value)) values_.set(kFeather, roundToThousandth(std::clamp(value, 0.0f, 0.5f)));
}

float NodeHdrCompose::clip() const { return values_[kClip]; }

float NodeHdrCompose::feather() const { return values_[kFeather]; }

void NodeHdrCompose::buildView(ui::View& box) {
  ui::NodeCard& card = box.add<ui::NodeCard>();
  card.title = typeName();
  addParameterSlider(*this, *card.body, kSpecs[kClip], [this] { return clip(); }, [this](float v) { setClip(v); })
      .sensitivity = 0.16f;
  addParameterSlider(*this, *card.body, kSpecs[kFeather], [this] { return feather(); }, [this](float v) { setFeather(v); })
      .sensitivity = 0.3f;
  ui::StatTable& table = card.body->add<ui::StatTable>();
  table.add("Base").textOf = [this] { return baseText(); };
  table.add("Scale").textOf = [this] { return scaleText(); };
  table.add("RMS").textOf = [this] { return rmsText(); };
  ui::Label& status = card.body->add<ui::Label>();
  status.overflow = ui::Overflow::Wrap;
  status.color = ui::kLabelText;
  status.textOf = [this] { return status_; };
  status.hiddenOf = [this] { return status_.empty(); };
}

// Every input's frame hash is mixed in port order, then the parameter values.
uint64_t NodeHdrCompose::contentHash() const {
  uint64_t hash = 0;
  for (const Port& port : inputs()) hash = hashMixHash(hash, port.frame.hash);
  return values_.hash(hash);
}

// Returns false and clears the plate when the input has no image. It returns true with no work
// when the plate already holds the same image pointer and hash. prepared is cleared before
// detecting, so a throw leaves the plate unprepared.
bool NodeHdrCompose::prepare(int i) {
  Plate& plate = plates_[i];
  Image* image = inputImage(i);
  if (!image) {
    plate = Plate{};
    return false;
  }
  const uint64_t hash = input(i).frame.hash;
  if (plate.prepared && plate.image.image() == image && plate.hash == hash) return true;

  plate.prepared = false;
  if (!detector_) detector_ = std::make_unique<StarDetector>(context_);
  if (!measure_) measure_ = std::make_unique<BackgroundMeasure>(context_);
  ++counters_.detections;
  StarDetection detection = detector_->extract(*image);
  if (!detection.ok || detection.stars.size() < static_cast<size_t>(kMinStars))
    throw error_t("HDR input %d: not enough stars", i + 1);
  const BackgroundStats background = measure_->measure(*image);
  if (!background.ok) throw error_t("HDR input %d: background measure failed", i + 1);

  plate.image = input(i).frame.image;
  plate.hash = hash;
  plate.stars = std::move(detection.stars);
  plate.background[0] = background.red;
  plate.background[1] = background.green;
  plate.background[2] = background.blue;
  // These are Rec. 709 luminance weights.
  plate.luminanceBackground = 0.2126f * background.red + 0.7152f * background.green + 0.0722f * background.blue;
  plate.starLevel = hdrStarLevel(plate.stars);
  plate.prepared = true;
  return true;
}

void NodeHdrCompose::evaluate() {
  std::vector<int> inUse;
  for (int i = 0; i < 3; ++i) {
    if (inputImage(i)) {
      inUse.push_back(i);
    } else {
      plates_[i] = Plate{};
    }
  }
  if (inUse.empty()) {
    status_.clear();
    // A solution with count 0 and base -1 fails solutionReusable, so the next input set is solved
    // again.
    stampSolution(0, -1);
  }
  ImageRef* const work[] = {&result_, &mask_};
  constexpr ImageDomain domains[] = {ImageDomain::linear, ImageDomain::either};
  const CompositeStep step{.hasInput = !inUse.empty(), .work = work, .domains = domains, .failedHash = failedHash_};
  processFrames(*this, step, [this] { return contentHash(); }, [&](Frame& from) { return run(inUse, from); });
}

// Only error_t is turned into a failure status; other exceptions pass through. On success the
// output frame starts as a copy of the base input's frame, marked composite, with its name
// cleared.
bool NodeHdrCompose::run(const std::vector<int>& inUse, Frame& from) {
  try {
    if (!solutionReusable()) solve(inUse);
    compose(input(solution_.base).frame, donors_, solution_.donorCount);
  } catch (const error_t& e) {
    fail(e.what());
    return false;
  }
  status_.clear();
  from = input(solution_.base).frame;
  from.provenance = FrameProvenance::composite;
  from.name.clear();
  return true;
}

void NodeHdrCompose::solve(const std::vector<int>& inUse) {
  // stampSolution sets donorCount to 0, so compose gets no donors.
  if (inUse.size() == 1) {
    // One exposure is its own composite: no stars needed.
    for (Donor& d : donors_) d = Donor{};
    stampSolution(1, inUse.front());
    return;
  }
  // The detector's scratch images are the inputs' size: let them go, failed or not.
  try {
    for (const int i : inUse) prepare(i);
  } catch (const error_t&) {
    if (detector_) detector_->releaseScratch();
    throw;
  }
  if (detector_) detector_->releaseScratch();

  std::vector<HdrInputKey> keys;
  for (const int i : inUse) keys.push_back({i, plates_[i].luminanceBackground, plates_[i].starLevel});
  // order holds one index per input in use.
  const std::vector<int> order = hdrInputOrder(keys);
  const int base = order.front();

  // Donors are built locally, so donors_ changes only when every match succeeds. Moving both slots
  // also clears slot 1 when only one donor exists.
  Donor donors[2];
  const int donorCount = static_cast<int>(order.size()) - 1;
  for (int k = 0; k < donorCount; ++k) donors[k] = matchDonor(order[k + 1], base);
  for (int k = 0; k < 2; ++k) donors_[k] = std::move(donors[k]);
  stampSolution(static_cast<int>(inUse.size()), base);
  // This is set after stampSolution, which zeroes it.
  solution_.donorCount = donorCount;
}

NodeHdrCompose::Donor NodeHdrCompose::matchDonor(int donorInput, int baseInput) {
  const Plate& donorPlate = plates_[donorInput];
  const Plate& basePlate = plates_[baseInput];
  ++counters_.matchings;
  const global_star_match::Result match = global_star_match::match(donorPlate.stars, basePlate.stars, hdrMatchParams());
  // Written as not greater-or-equal, so a NaN determinant is also refused.
  if (!match.ok || !(std::fabs(determinant(match.transform)) >= 1e-8)) {
    throw error_t("HDR input %d did not match input %d (%d inliers, rms %.2f)", donorInput + 1, baseInput + 1,
                  match.inliers, match.rms);
  }
  Donor donor;
  // The match maps donor stars onto the base's; the pass needs base to donor.
  donor.transform = inverseOrIdentity(match.transform);
  donor.input = donorInput;
  donor.scale = exposureScale(donorPlate.stars, basePlate.stars, match);
  // Chosen so that scale times the donor background plus bias equals the base background. For
  // example, a base background of 0.02, a donor background of 0.004 and scale 4 give a bias of
  // 0.004.
  for (int c = 0; c < 3; ++c) donor.bias[c] = basePlate.background[c] - donor.scale * donorPlate.background[c];
  donor.image = donorPlate.image;
  donor.width = donor.image->width();
  donor.height = donor.image->height();
  donor.rms = match.rms;
  if (log_file::global().level() >= 3) {
    log_file::global().message("[hdr] input %d -> base %d  scale %.3f  bias %.4f %.4f %.4f  pairs %d  rms %.3f",
                               donorInput + 1, baseInput + 1, donor.scale, donor.bias[0], donor.bias[1],
                               donor.bias[2], match.inliers, match.rms);
  }
  return donor;
}

bool NodeHdrCompose::solutionReusable() const {
  if (!solution_.exists || solution_.count < 1 || solution_.base < 0) return false;
  int withImage = 0;
  for (int i = 0; i < 3; ++i) {
    const Frame& frame = input(i).frame;
    // Empty slots must also stay empty, since their null pointer and hash were stamped too.
    if (frame.image.image() != solution_.images[i] || frame.hash != solution_.hashes[i]) return false;
    if (frame.image) ++withImage;
  }
  return withImage == solution_.count;
}

void NodeHdrCompose::stampSolution(int count, int base) {
  for (int i = 0; i < 3; ++i) {
    solution_.images[i] = input(i).frame.image.image();
    solution_.hashes[i] = input(i).frame.hash;
  }
  solution_.count = count;
  solution_.base = base;
  solution_.donorCount = 0;
  solution_.exists = true;
}

// Missing donors use a neutral Donor and bind the base image in their slot. The ctrl x and y flags
// mark which donors are live, and z and w carry clip and feather. The result and mask take the
// base's size, while each donor's own size is passed separately.
void NodeHdrCompose::compose(const Frame& base, const Donor* donors, int count) {
  Image& baseImage = *base.image;
  const int width = baseImage.width(), height = baseImage.height();
  ensureImage(context_.images(), result_, "hdr.image", width, height, kFormat);
  ensureImage(context_.images(), mask_, "hdr.mask", width, height, kFormat);
  const Donor neutral;
  const Donor& d0 = count >= 1 ? donors[0] : neutral;
  const Donor& d1 = count >= 2 ? donors[1] : neutral;
  Image& donor0 = count >= 1 ? *d0.image : baseImage;
  Image& donor1 = count >= 2 ? *d1.image : baseImage;
  const float size0[2] = {static_cast<float>(count >= 1 ? d0.width : width),
                          static_cast<float>(count >= 1 ? d0.height : height)};
  const float size1[2] = {static_cast<float>(count >= 2 ? d1.width : width),
                          static_cast<float>(count >= 2 ? d1.height : height)};

  ComputeDispatch(context_, *shader_)
      .read("u_base", baseImage)
      .read("u_donor0", donor0)
      .read("u_donor1", donor1)
      .write("u_image", *result_)
      .write("u_mask", *mask_)
      .uniform("d0c0", column(d0.transform, 0))
      .uniform("d0c1", column(d0.transform, 1))
      .uniform("d0c2", column(d0.transform, 2))
      .uniform("d1c0", column(d1.transform, 0))
      .uniform("d1c1", column(d1.transform, 1))
      .uniform("d1c2", column(d1.transform, 2))
      .uniform("d0affine", vec4{d0.bias[0], d0.bias[1], d0.bias[2], d0.scale})
      .uniform("d1affine", vec4{d1.bias[0], d1.bias[1], d1.bias[2], d1.scale})
      .uniform("donorSize", vec4{size0[0], size0[1], size1[0], size1[1]})
      .uniform("ctrl", vec4{count >= 1 ? 1.0f : 0.0f, count >= 2 ? 1.0f : 0.0f, clip(), feather()})
      .over(*result_)
      .submit();
  ++counters_.passes;
}

void NodeHdrCompose::fail(const std::string& message) {
  if (log_file::global().level() >= 3) log_file::global().message("[hdr] %s", message.c_str());
  status_ = message;
  // Clearing the solution makes the next run solve again.
  solution_ = Solution{};
  for (Donor& d : donors_) d = Donor{};
}

int NodeHdrCompose::donorsShown() const {
  // No donors are shown after a failure or when there is no base.
  return status_.empty() && solution_.base >= 0 ? solution_.donorCount : 0;
}

std::string NodeHdrCompose::baseText() const {
  return status_.empty() && solution_.base >= 0 ? std::to_string(solution_.base + 1) : kNone;
}

std::string NodeHdrCompose::scaleText() const {
  switch (donorsShown()) {
    case 1: return format_string("%d %.3f", donors_[0].input + 1, donors_[0].scale);
    case 2:
      return format_string("%d %.3f  %d %.3f", donors_[0].input + 1, donors_[0].scale, donors_[1].input + 1,
                           donors_[1].scale);
    default: return kNone;
  }
}

std::string NodeHdrCompose::rmsText() const {
  switch (donorsShown()) {
    case 1: return format_string("%.3f", donors_[0].rms);
    case 2: return format_string("%.3f  %.3f", donors_[0].rms, donors_[1].rms);
    default: return kNone;
  }
}

}  // namespace kelvo
