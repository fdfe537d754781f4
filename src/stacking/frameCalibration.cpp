#include "stacking/frameCalibration.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

#include "analyzers/backgroundMeasure.h"
#include "common/error.h"
#include "common/log.h"
#include "compute/rcdDebayer.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/frameFile.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "stacking/flatLight.h"
#include "stacking/kappaStack.h"

namespace kelvo {

namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

size_t fullLength(const FrameCalibration::Layout& layout) {
  return static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) * 4;
}

// The Bayer color of a mosaic's photosite at (x, y): 0 red, 1 green, 2 blue.
int photositeChannel(const FrameCalibration::Layout& layout, int x, int y) {
  const bool evenX = (layout.phaseX + x) % 2 == 0, evenY = (layout.phaseY + y) % 2 == 0;
  return evenX && evenY ? 0 : (!evenX && !evenY ? 2 : 1);
}

// Calls take(channel, value) for each finite sample of a host flat that its level
// rests on: a mosaic's value under its Bayer color, or a colour pixel's three channels.
template <typename Take>
void forEachFlatSample(const FrameCalibration::Layout& layout, const std::vector<float>& hostFlat, Take&& take) {
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      const float* p = &hostFlat[(static_cast<size_t>(y) * layout.width + x) * 4];
      if (layout.cfa) {
        if (!std::isfinite(p[0])) continue;
        take(photositeChannel(layout, x, y), p[0]);
      } else if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
        for (int c = 0; c < 3; ++c) take(c, p[c]);
      }
    }
  }
}

// The level of each color of a host flat (flatLightLevel).
vec3 lightLevels(const FrameCalibration::Layout& layout, const std::vector<float>& hostFlat) {
  std::vector<float> samples[3];
  forEachFlatSample(layout, hostFlat, [&](int c, float v) { samples[c].push_back(v); });
  return {flatLightLevel(samples[0]), flatLightLevel(samples[1]), flatLightLevel(samples[2])};
}

// The levels of a flat frame on the GPU, from pairs of rows spread over it: a floor at
// a small share of them needs no more, and a frame is read back only this far.
vec3 frameLightLevels(Image& frame, const FrameCalibration::Layout& layout) {
  constexpr int kRowPairs = 64;
  const int pairs = layout.height / 2;
  if (pairs <= kRowPairs) {
    std::vector<float> pixels;
    frame.readback(pixels);
    return lightLevels(layout, pixels);
  }
  // Each pair starts on an even row, so the rows keep their Bayer colors.
  FrameCalibration::Layout sample = layout;
  sample.height = 2 * kRowPairs;
  const size_t pairLength = static_cast<size_t>(layout.width) * 2 * 4;
  std::vector<float> pixels(pairLength * kRowPairs);
  for (int k = 0; k < kRowPairs; ++k) {
    frame.readbackRows(2 * (k * pairs / kRowPairs), 2, &pixels[pairLength * static_cast<size_t>(k)]);
  }
  return lightLevels(sample, pixels);
}

// The pixels of a host master that leave a light without data there, judged as the
// "frameCalibration" kernel judges them: a dark value that is not finite, a flat value
// without light over its channel's level (`flatLevels`).
size_t pixelsWithoutData(const FrameCalibration::Layout& layout, const std::vector<float>& host,
                         const vec3* flatLevels) {
  const auto lacks = [&](float v, float level) { return flatLevels ? !hasLight(v, level) : !std::isfinite(v); };
  const vec3 level = flatLevels ? *flatLevels : vec3{1, 1, 1};
  const float levels[3] = {level.x, level.y, level.z};
  size_t count = 0;
  for (int y = 0; y < layout.height; ++y) {
    for (int x = 0; x < layout.width; ++x) {
      const float* p = &host[(static_cast<size_t>(y) * layout.width + x) * 4];
      if (layout.cfa) {
        count += lacks(p[0], levels[photositeChannel(layout, x, y)]) ? 1 : 0;
      } else {
        count += lacks(p[0], levels[0]) || lacks(p[1], levels[1]) || lacks(p[2], levels[2]) ? 1 : 0;
      }
    }
  }
  return count;
}

// Tells the user how much of the field a master leaves without data.
void logPixelsWithoutData(const char* label, size_t count, const FrameCalibration::Layout& layout) {
  if (count == 0) return;
  log_file::global().warning(
      "[calibration] master %s has %zu of %lld pixels without a usable value; lights have no data there", label,
      count, static_cast<long long>(layout.width) * layout.height);
}

// A dark in the lights' units lies no further above their sky's level than this many
// of its noise, and is at most this many times as noisy. It keeps more than this part
// of the sky's noise (a master of ten thousand darks, each a tenth as noisy as a
// light, keeps a thousandth); a 0-1 dark read as camera units keeps less (its own
// part over 65535).
constexpr float kDarkLevelNoises = 5;
constexpr float kDarkNoiseRatio = 4;
constexpr float kDarkQuietest = 1 / 20000.0f;

// The scale of a dark whose own numbers leave it open (`scale`, as its sequence judged
// it), as the lights' sky shows it in the units the dark is applied in: a dark above
// that sky or much noisier (a calibrated sky far below zero) is of a larger scale than
// the lights', one far quieter than any dark of theirs of a smaller one; otherwise it
// shares theirs. Where the sky has no noise to weigh by, a dark without structure
// takes the lights' scale.
ValueScale scaleUnderSky(const FrameCalibration::LightSky& sky, ValueScale scale, const ScaleEvidence& dark) {
  if (!(sky.noise > 0)) return dark.ground == ScaleGround::Bound && scale == ValueScale::Unit ? sky.scale : scale;
  const bool above = dark.level > sky.level + kDarkLevelNoises * sky.noise || dark.noise > kDarkNoiseRatio * sky.noise;
  const bool quieter = dark.noise > 0 && dark.noise < kDarkQuietest * sky.noise;
  // Above a sky in camera units a dark is of no scale of the lights'.
  if (above) return sky.scale == ValueScale::Unit ? ValueScale::Camera : scale;
  if (quieter && sky.scale == ValueScale::Camera) return ValueScale::Unit;
  return sky.scale;
}

// Frame i of a master's frames; empty when `cancel` ended the load (the wait for a RAW
// decoder), which ends the master as a cancel between frames does.
std::optional<LoadedFrame> loadUnlessCancelled(FrameReader& reader, Sequence& sequence, int i,
                                               const std::atomic<bool>* cancel) {
  try {
    return reader.load(sequence, i, FrameLoad::Raw, nullptr, nullptr, cancel);
  } catch (const std::exception&) {
    if (cancel && cancel->load()) return std::nullopt;
    throw;
  }
}

}  // namespace

FrameCalibration::FrameCalibration(GpuContext& context)
    : context_(context),
      reader_(std::make_unique<FrameReader>(context)),
      stack_(std::make_unique<KappaStack>(context)),
      shader_(Shader::create(context, "frameCalibration")),
      flatFrameShader_(Shader::create(context, "flatFrameLight")) {
  placeholder_ = context.images().acquireRef("calibration.none", 1, 1, kRGBA);
  const float black[4] = {0, 0, 0, 1};
  placeholder_->upload(black);
}

FrameCalibration::~FrameCalibration() = default;

bool FrameCalibration::restore(std::vector<float> darkPixels, std::vector<float> flatPixels,
                               const Cache& cache) {
  const Layout& layout = cache.layout;
  if (layout.width <= 0 || layout.height <= 0) return false;
  if (cache.hasDark == darkPixels.empty() || cache.hasFlat == flatPixels.empty()) return false;
  const size_t length = fullLength(layout);
  if ((cache.hasDark && darkPixels.size() != length) || (cache.hasFlat && flatPixels.size() != length)) {
    return false;
  }
  reset();
  std::lock_guard lock(mutex_);
  layout_ = layout;
  flatMean_ = cache.flatMean;
  darkHost_ = std::move(darkPixels);
  flatHost_ = std::move(flatPixels);
  hasDark_ = cache.hasDark;
  hasFlat_ = cache.hasFlat;
  return true;
}

void FrameCalibration::reset() {
  std::lock_guard lock(mutex_);
  reader_->discard();
  stack_ = std::make_unique<KappaStack>(context_);
  debayer_.reset();
  dark_.reset();
  flat_.reset();
  darkView_.reset();
  flatView_.reset();
  std::vector<float>().swap(darkHost_);
  std::vector<float>().swap(flatHost_);
  hasDark_ = false;
  hasFlat_ = false;
  layout_ = Layout{};
  flatMean_ = {1, 1, 1};
}

FrameCalibration::Cache FrameCalibration::cache() const {
  std::lock_guard lock(mutex_);
  return {layout_, flatMean_, hasDark_, hasFlat_};
}

bool FrameCalibration::resident() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(dark_) || static_cast<bool>(flat_);
}

void FrameCalibration::validateFrame(const char* label, int index, const Layout& layout, int width,
                                     int height, int planes, bool cfa, int phaseX, int phaseY) {
  // Frames are counted from 1 for the user, as the frame strip counts them.
  const int number = index + 1;
  if (width != layout.width || height != layout.height) {
    throw error_t("%s frame %d has size %dx%d, expected %dx%d", label, number, width, height,
                  layout.width, layout.height);
  }
  if (cfa != layout.cfa) throw error_t("%s frame %d has incompatible CFA layout", label, number);
  if (cfa && (phaseX != layout.phaseX || phaseY != layout.phaseY)) {
    throw error_t("%s frame %d has incompatible CFA phase", label, number);
  }
  // A grey master on color lights, or a color one on grey lights, would give them
  // colors of its own.
  if (layout.planes > 0 && planes != layout.planes) {
    throw error_t("%s frame %d has %s, expected %s", label, number, colorPlanesText(planes).c_str(),
                  colorPlanesText(layout.planes).c_str());
  }
}

void FrameCalibration::validateScale(const char* label, int index, const LightSky& sky, ValueScale scale,
                                     const ScaleEvidence& evidence) {
  if (sky.scale == ValueScale::Unknown || scale == ValueScale::Unknown) return;
  if (!evidence.certain()) scale = scaleUnderSky(sky, scale, evidence);
  if (scale == sky.scale) return;
  throw error_t("%s frame %d has %s, expected %s", label, index + 1, valueScaleText(scale).c_str(),
                valueScaleText(sky.scale).c_str());
}

bool FrameCalibration::makeResident() {
  const size_t length = fullLength(layout_);
  bool uploaded = false;
  auto upload = [&](ImageRef& master, const std::vector<float>& host, const char* name) {
    if (master || host.size() != length) return;
    master = context_.images().acquireRef(name, layout_.width, layout_.height, kRGBA);
    master->upload(host.data());
    uploaded = true;
  };
  if (hasDark_) upload(dark_, darkHost_, "calibration.dark");
  if (hasFlat_) upload(flat_, flatHost_, "calibration.flat");
  return uploaded;
}

void FrameCalibration::makeViews() {
  if (dark_ && !darkView_) makeView(darkView_, dark_);
  if (flat_ && !flatView_) makeView(flatView_, flat_);
  debayer_.reset();
}

void FrameCalibration::captureHost() {
  const size_t length = fullLength(layout_);
  auto capture = [&](const ImageRef& master, std::vector<float>& host) {
    if (!master || host.size() == length) return;
    host.resize(length);
    master->readback(host.data());
  };
  capture(dark_, darkHost_);
  capture(flat_, flatHost_);
}

void FrameCalibration::makeView(ImageRef& view, const ImageRef& master) {
  view.reset();
  if (!layout_.cfa || !master) return;
  if (!debayer_) debayer_ = std::make_unique<RcdDebayer>(context_);
  view = debayer_->run(context_, *master, layout_.phaseX, layout_.phaseY);
  debayer_->releaseScratch();
}

ImageRef FrameCalibration::darkImage() const {
  std::lock_guard lock(mutex_);
  return darkView_ ? darkView_ : dark_;
}

ImageRef FrameCalibration::flatImage() const {
  std::lock_guard lock(mutex_);
  return flatView_ ? flatView_ : flat_;
}

ImageRef FrameCalibration::darkMaster() const {
  std::lock_guard lock(mutex_);
  return dark_;
}

ImageRef FrameCalibration::flatMaster() const {
  std::lock_guard lock(mutex_);
  return flat_;
}

void FrameCalibration::retainHost() {
  std::lock_guard lock(mutex_);
  captureHost();
}

void FrameCalibration::park() {
  std::lock_guard lock(mutex_);
  if (!dark_ && !flat_) return;
  captureHost();
  dark_.reset();
  flat_.reset();
  darkView_.reset();
  flatView_.reset();
  debayer_.reset();
  log_file::global().message("[calibration] parked masters");
}

void FrameCalibration::ensureResident() {
  std::lock_guard lock(mutex_);
  const bool uploaded = makeResident();
  makeViews();
  if (uploaded) log_file::global().message("[calibration] restored masters");
}

void FrameCalibration::writeMasters(const std::string& folder) {
  std::lock_guard lock(mutex_);
  std::filesystem::create_directories(folder);
  captureHost();
  const size_t length = fullLength(layout_);
  auto write = [&](bool present, const std::vector<float>& host, const char* name) {
    if (!present) return;
    if (host.size() != length) throw error_t("calibration master is missing");
    writeFits((std::filesystem::path(folder) / name).string(), layout_.width, layout_.height, host,
              FrameAstrometry{}, nullptr, nullptr);
  };
  write(hasDark_, darkHost_, "dark.fit");
  write(hasFlat_, flatHost_, "flat.fit");
}

vec3 FrameCalibration::flatLevel(const std::vector<float>& hostFlat) const {
  const size_t length = fullLength(layout_);
  if (length == 0 || hostFlat.size() != length) throw error_t("master flat is missing");
  return lightLevels(layout_, hostFlat);
}

bool FrameCalibration::flatLevelsMatch(const Layout& layout, const std::vector<float>& hostFlat, vec3 levels) {
  const size_t length = fullLength(layout);
  if (length == 0 || hostFlat.size() != length) return false;
  // flatLevel takes the element at n / 2 of the sorted samples with light: the value
  // with at most n / 2 of them below it and more than n / 2 at or below it.
  const float level[3] = {levels.x, levels.y, levels.z};
  size_t count[3] = {0, 0, 0}, below[3] = {0, 0, 0}, atOrBelow[3] = {0, 0, 0};
  forEachFlatSample(layout, hostFlat, [&](int c, float v) {
    if (!(v > kFlatLightShare * level[c])) return;
    ++count[c];
    below[c] += v < level[c] ? 1 : 0;
    atOrBelow[c] += v <= level[c] ? 1 : 0;
  });
  for (int c = 0; c < 3; ++c) {
    if (count[c] == 0 ? level[c] != 0 : !(below[c] <= count[c] / 2 && count[c] / 2 < atOrBelow[c])) return false;
  }
  return true;
}

ImageRef FrameCalibration::buildMaster(Sequence& sequence, const char* label, const Layout& layout,
                                       const std::atomic<bool>* cancel, bool dark, const Progress& progress,
                                       const LightSky& sky) {
  const int n = sequence.count();
  if (n < 1) throw error_t("%s sequence is empty", label);
  stack_->begin(layout.width, layout.height, 3.0f, {0, 0, 0});
  // Each flat frame's levels, found in the first pass, and the frames with pixels
  // without light there.
  std::vector<vec3> flatLevels(dark ? 0 : static_cast<size_t>(n));
  int framesWithoutLight = 0, mostWithoutLight = 0;
  size_t most = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < n; ++i) {
      if (cancel && cancel->load()) return {};
      if (progress) progress(dark, pass * n + i, 3 * n);
      const std::optional<LoadedFrame> loaded = loadUnlessCancelled(*reader_, sequence, i, cancel);
      if (!loaded) return {};
      const LoadedFrame& frame = *loaded;
      if (!frame.image) throw error_t("%s frame %d is empty", label, i + 1);
      validateFrame(label, i, layout, frame.width, frame.height, frame.planes, frame.cfa, frame.phaseX,
                    frame.phaseY);
      // A dark is subtracted in the lights' units; a flat divides them only by its shape
      // (over its own level), whatever its scale.
      if (dark) validateScale(label, i, sky, frame.scale, frame.evidence);
      if (!dark) {
        // A row cut short in one flat, or its dead photosites, would darken the master
        // where the other frames have light.
        vec3& levels = flatLevels[static_cast<size_t>(i)];
        if (pass == 0) levels = frameLightLevels(*frame.image, layout);
        const size_t without = leaveOutWithoutLight(*frame.image, layout, levels);
        if (pass == 0 && without > 0) {
          ++framesWithoutLight;
          if (without > most) most = without, mostWithoutLight = i;
        }
      }
      const mat3& identity = mat3::identity();
      const bool done = pass == 0   ? stack_->stats(frame.image, identity, {0, 0, 0}, 1.0f, 1.0f, cancel)
                        : pass == 1 ? stack_->refine(frame.image, identity, {0, 0, 0}, 1.0f, 1.0f, cancel)
                                    : stack_->clip(frame.image, identity, {0, 0, 0}, 1.0f, 1.0f, cancel);
      if (!done) return {};
    }
  }
  // A pixel no frame gave a finite value stays a hole (NaN), so lights get no data
  // there instead of a value made up for it.
  ImageRef master = stack_->finalize(cancel, KappaStack::Empty::NaN);
  if (master) {
    reader_->discard();
    stack_ = std::make_unique<KappaStack>(context_);
    log_file::global().message("[calibration] built master %s from %d frames", label, n);
    // The master's own holes are told when it is applied; of one frame, only what the
    // others covered.
    if (framesWithoutLight > 0 && n > 1) {
      log_file::global().warning(
          "[calibration] %d of %d %s frames have pixels without light, left out of the master there; most in "
          "frame %d: %zu of %lld pixels",
          framesWithoutLight, n, label, mostWithoutLight + 1, most,
          static_cast<long long>(layout.width) * layout.height);
    }
  }
  return master;
}

size_t FrameCalibration::leaveOutWithoutLight(Image& flatFrame, const Layout& layout, vec3 levels) {
  ensureHostBuffer(context_, withoutLight_, sizeof(uint32_t));
  auto* pixels = static_cast<uint32_t*>(withoutLight_.mapped());
  *pixels = 0;
  ComputeDispatch(context_, *flatFrameShader_)
      .readWrite("u_image", flatFrame)
      .readWrite("u_withoutLight", withoutLight_)
      .uniform("cfa", layout.cfa ? 1 : 0)
      .uniform("phaseX", layout.phaseX)
      .uniform("phaseY", layout.phaseY)
      .uniform("levels", levels)
      .uniform("lightShare", kFlatLightShare)
      .over(flatFrame)
      .submit();
  return *pixels;
}

bool FrameCalibration::prepare(const std::shared_ptr<Sequence>& lights, const std::shared_ptr<Sequence>& flats,
                               const std::shared_ptr<Sequence>& darks, const std::atomic<bool>* cancel,
                               const Progress& progress) {
  reset();
  const bool haveDarks = darks && darks->count() > 0;
  const bool haveFlats = flats && flats->count() > 0;
  if (!haveDarks && !haveFlats) return true;
  if (!lights || lights->count() < 1) throw error_t("lights sequence is empty");

  Layout layout;
  FrameAstrometry lightAstrometry;
  LightSky sky;
  bool found = false;
  for (int i = 0; i < lights->count() && !found; ++i) {
    LoadedFrame frame;
    try {
      frame = reader_->load(*lights, i, FrameLoad::Raw, nullptr, nullptr, cancel);
    } catch (const std::exception& e) {
      if (cancel && cancel->load()) return false;
      log_file::global().message("[calibration] light %d failed: %s", i + 1, e.what());
      continue;
    }
    if (!frame.image) continue;
    layout = {frame.width, frame.height, frame.cfa, frame.phaseX, frame.phaseY, frame.planes};
    lightAstrometry = frame.astrometry;
    found = true;
    // The sky darks of an uncertain scale are weighed against.
    if (haveDarks) {
      BackgroundMeasure measure(context_);
      const BackgroundStats stats = frame.cfa ? measure.measureCfa(*frame.image, frame.phaseX, frame.phaseY)
                                              : measure.measure(*frame.image);
      if (stats.ok) sky = {ValueScale::Unknown, stats.level, stats.noise};
    }
  }
  // The scale the lights' sequence locked (not the light's own, which may be unknown).
  lights->valueScale(layout.scale);
  sky.scale = layout.scale;
  reader_->discard();
  if (!found) throw error_t("no readable light frame");
  {
    std::lock_guard lock(mutex_);
    layout_ = layout;
  }

  if (haveDarks) {
    // Darks are judged together: a night of them shares one scale.
    darks->settleScales(cancel);
    ImageRef master = buildMaster(*darks, "dark", layout, cancel, true, progress, sky);
    if (!master) return false;
    std::lock_guard lock(mutex_);
    dark_ = std::move(master);
    hasDark_ = true;
    darkHost_.clear();
    captureHost();
    const size_t holes = pixelsWithoutData(layout_, darkHost_, nullptr);
    if (holes == static_cast<size_t>(layout_.width) * layout_.height) {
      throw error_t("master dark has no finite values");
    }
    logPixelsWithoutData("dark", holes, layout_);
    makeView(darkView_, dark_);
  }
  if (haveDarks) {
    const std::optional<LoadedFrame> firstDark = loadUnlessCancelled(*reader_, *darks, 0, cancel);
    if (!firstDark) return false;
    const FrameAstrometry& d = firstDark->astrometry;
    if (lightAstrometry.hasExposure && d.hasExposure) {
      const double a = lightAstrometry.exposureSec, b = d.exposureSec;
      if (std::abs(a - b) > std::max(0.001 * std::max(std::abs(a), std::abs(b)), 0.000001)) {
        log_file::global().warning("[calibration] light exposure %.6gs differs from dark exposure %.6gs; dark is applied 1:1",
                                   a, b);
      }
    }
    reader_->discard();
  }
  if (haveFlats) {
    ImageRef master = buildMaster(*flats, "flat", layout, cancel, false, progress, sky);
    if (!master) return false;
    std::lock_guard lock(mutex_);
    flat_ = std::move(master);
    hasFlat_ = true;
    flatHost_.clear();
    captureHost();
    flatMean_ = flatLevel(flatHost_);
    for (float v : {flatMean_.x, flatMean_.y, flatMean_.z}) {
      if (!std::isfinite(v) || !(v > 0.000001f)) throw error_t("master flat normalization failed");
    }
    log_file::global().message("[calibration] flat normalization %.6f %.6f %.6f", flatMean_.x, flatMean_.y,
                               flatMean_.z);
    logPixelsWithoutData("flat", pixelsWithoutData(layout_, flatHost_, &flatMean_), layout_);
    makeView(flatView_, flat_);
  }
  std::lock_guard lock(mutex_);
  debayer_.reset();
  return true;
}

void FrameCalibration::apply(Image& image, int frame, int planes, bool cfa, int phaseX, int phaseY,
                             GpuBatch* batch) {
  std::lock_guard lock(mutex_);
  if (!hasDark_ && !hasFlat_) return;
  makeResident();
  makeViews();
  validateFrame("light", frame, layout_, image.width(), image.height(), planes, cfa, phaseX, phaseY);
  // A missing master reads the placeholder, which the shader then ignores.
  ComputeDispatch pass(context_, *shader_);
  pass.readWrite("u_image", image)
      .read("u_dark", dark_ ? *dark_ : *placeholder_)
      .read("u_flat", flat_ ? *flat_ : *placeholder_)
      .uniform("useDark", dark_ ? 1 : 0)
      .uniform("useFlat", flat_ ? 1 : 0)
      .uniform("cfa", cfa ? 1 : 0)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .uniform("flatMean", flatMean_)
      .uniform("lightShare", kFlatLightShare)
      .over(image);
  if (batch) {
    pass.record(*batch);
  } else {
    pass.submit();
  }
}

}  // namespace kelvo
