// NodeDSOStacker: the registration job. Builds the calibration masters when needed,
// loads every light frame raw with calibration, measures its background and detects its
// stars in one batch per frame (staging the next file meanwhile), grades the frames and
// picks the reference, matches every frame on the pool and commits in frame order.
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "analyzers/backgroundMeasure.h"
#include "astrometry/starDetector.h"
#include "common/error.h"
#include "common/log.h"
#include "common/threadPool.h"
#include "fileIO/frameFile.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "nodes/stacker/inputStamps.h"
#include "nodes/stacker/lightFingerprint.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerInputIdentity.h"
#include "nodes/stacker/stackerJson.h"
#include "stacking/frameCalibration.h"

namespace kelvo {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reason a frame failed, without the file it names: "sequence size mismatch at
// 'a.fit' (4000x3000) expected (6000x4000)" keeps its sizes.
std::string loadReason(const std::string& message) {
  for (const char* mark : {" in '", " at '"}) {
    const size_t at = message.find(mark);
    if (at == std::string::npos) continue;
    const size_t close = message.find('\'', at + std::char_traits<char>::length(mark));
    return close == std::string::npos ? message.substr(0, at) : message.substr(0, at) + message.substr(close + 1);
  }
  return message;
}

}  // namespace

void NodeDSOStacker::start() {
  if (phase() != idle) return;
  const std::shared_ptr<Sequence> linked = input(0).source ? linkedSequence(0) : nullptr;
  if (!linked || linked->count() < 1) {
    log_file::global().message("[stacker] register: no lights");
    return;
  }
  // The files as they are now: what was made from files that changed is made again.
  lookAtInputs("register", [this](uint64_t jobId) { beginRegister(jobId); });
}

void NodeDSOStacker::beginRegister(uint64_t jobId) {
  const std::shared_ptr<Sequence> linked = input(0).source ? linkedSequence(0) : nullptr;
  if (!linked || linked->count() < 1) {
    log_file::global().message("[stacker] register: no lights");
    settleIdle();
    return;
  }
  const uint64_t h = inputsHash();
  if (registered() && h != registeredInputsHash()) clearRegistration();
  adoptInputs();
  const int n = lights_->count();
  const int opening = openingPhase(detecting);
  {
    const std::lock_guard lock(mutex_);
    register_.reset(n);
    fileAstrometry_.assign(static_cast<size_t>(n), FrameAstrometry{});
    registeredFrom_ = MadeFrom{};
    registered_ = false;
    registerFailure_.clear();
    phase_ = opening;
    masterTotal_ = opening == buildingDark ? 3 * darks_->count() : opening == buildingFlat ? 3 * flats_->count() : 0;
    done_ = 0;
  }
  log_file::global().message("[stacker] register %d frames", n);
  parametersDirty = true;
  postBackground([this, jobId, cancel = cancel_, h] {
    try {
      runRegister(jobId, cancel, h);
    } catch (const std::exception& e) {
      log_file::global().message("[stacker] register failed: %s", e.what());
      onMain(jobId, [this, h, reason = std::string(e.what())] { failureEnding(h, reason); });
    }
  });
}

void NodeDSOStacker::recordLightContent(size_t file) {
  // Read whole just before the frame's data is: the loader then finds the file cached.
  const std::vector<std::string>& paths = lights_->paths();
  if (file >= paths.size()) return;
  {
    const std::lock_guard lock(mutex_);
    const std::vector<FileStamp>& stamps = registeredFrom_.files[lightsInput];
    if (file >= stamps.size() || stamps[file].content != 0 || !stamps[file].readable()) return;
  }
  const uint64_t content = wholeFileDigest(paths[file]);
  const std::lock_guard lock(mutex_);
  std::vector<FileStamp>& stamps = registeredFrom_.files[lightsInput];
  if (file < stamps.size()) stamps[file].content = content;
}

void NodeDSOStacker::runRegister(uint64_t jobId, std::shared_ptr<std::atomic<bool>> cancel, uint64_t inputsHash) {
  const auto restore = [this, jobId] { onMain(jobId, [this] { restoreEnding(); }); };
  const std::shared_ptr<Sequence> lights = lights_;
  if (!lights || lights->count() < 1 || !jobAlive(jobId, cancel)) return restore();
  // The lights' stamps before any of their data is read (the survey, the masters' light,
  // the staged and loaded frames): a file replaced meanwhile shows at the next check.
  std::vector<FileStamp> stamps = LinkedInputs({lights, nullptr, nullptr}).stamps(lightsInput);
  {
    const std::lock_guard lock(mutex_);
    registeredFrom_.files[lightsInput] = std::move(stamps);
  }
  // Before the masters take their size from a light.
  lights->settleShape(cancel.get());
  bool ok = false;
  gpuService_.runSync([&] { ok = prepareCalibration(cancel, detecting); });
  if (!ok || !jobAlive(jobId, cancel)) return restore();
  {
    const std::lock_guard lock(mutex_);
    phase_ = detecting;
    done_ = 0;
  }
  showProgress(jobId);

  const Clock::time_point t0 = Clock::now();
  bool abort = false;
  double durations[3] = {0, 0, 0};
  registerFrames(jobId, cancel, abort, durations);
  if (abort || !jobAlive(jobId, cancel)) return restore();

  const Clock::time_point t1 = Clock::now();
  {
    const std::lock_guard lock(mutex_);
    register_.finalize();
    phase_ = matching;
    done_ = 0;
    log_file::global().message("[stacker] reference %d", register_.referenceIndex());
  }
  onMain(jobId, [this] {
    parametersDirty = true;
  });

  const Clock::time_point t2 = Clock::now();
  const int n = lights->count();
  std::vector<DSORegMatch> matches(static_cast<size_t>(n));
  pool_.run(static_cast<size_t>(n), [&](size_t i) {
    if (jobAlive(jobId, cancel)) matches[i] = register_.computeRegistrationMatch(static_cast<int>(i));
  });
  if (!jobAlive(jobId, cancel)) return restore();

  int usable = 0, rejected = 0, failed = 0, reference = -1;
  std::string problem;
  {
    const std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i) {
      register_.commitRegistrationMatch(i, matches[static_cast<size_t>(i)]);
      const FrameRecord* record = register_.record(i);
      if (!record || record->loadFailed) {
        ++failed;
      } else if (record->state.regOk) {
        ++usable;
      } else {
        ++rejected;
        log_file::global().message("[stacker] register rejected: [%d] %s", i, register_.statusText(i).c_str());
      }
      done_ = i + 1;
    }
    reference = register_.referenceIndex();
    problem = register_.referenceProblem();
  }
  showProgress(jobId);
  if (!problem.empty()) {
    log_file::global().message("[stacker] register failed: %s", problem.c_str());
    onMain(jobId, [this, inputsHash, problem] { refuseRegistration(inputsHash, problem); });
    return;
  }
  const Clock::time_point t3 = Clock::now();
  log_file::global().message("[stacker] register done: frames=%d usable=%d rejected=%d failed=%d ref=%d", n, usable,
                             rejected, failed, reference);
  log_file::global().message(
      "[stacker] register timing: analyze=%.3fs load=%.3fs background=%.3fs detect=%.3fs match=%.3fs",
      seconds(t1 - t0), durations[0], durations[1], durations[2], seconds(t3 - t2));
  onMain(jobId, [this, inputsHash] { completeRegistration(inputsHash); });
}

void NodeDSOStacker::registerFrames(uint64_t jobId, const std::shared_ptr<std::atomic<bool>>& cancel, bool& abort,
                                    double durations[3]) {
  Sequence& lights = *lights_;
  const int n = lights.count();
  for (int i = 0; i < n; ++i) {
    if (!jobAlive(jobId, cancel)) {
      abort = true;
      break;
    }
    // Each frame is its own task of the GPU thread, so that its other users wait for
    // one frame at most, not for the whole sequence.
    gpuService_.runSync([&] {
      try {
        if (i == 0) recordLightContent(0);
        const Clock::time_point a = Clock::now();
        GpuBatch batch = context_.beginBatch();
        const LoadedFrame frame =
            reader_->load(lights, i, FrameLoad::Raw, &batch, calibration_.get(), cancel.get());
        if (!frame.image) throw error_t("empty frame");
        const Clock::time_point b = Clock::now();
        if (frame.cfa) {
          background_->recordCfa(batch, *frame.image, frame.phaseX, frame.phaseY);
        } else {
          background_->recordColor(batch, *frame.image);
        }
        detector_->record(batch, *frame.image, frame.cfa, frame.phaseX, frame.phaseY);
        const Clock::time_point c = Clock::now();
        context_.submitAsync(batch);
        const Clock::time_point d = Clock::now();
        if (i + 1 < n) {
          recordLightContent(lights.ser() ? 0 : size_t(i) + 1);
          // A file that cannot be staged fails when its own turn comes, not this frame.
          try {
            reader_->stage(lights, i + 1);
          } catch (const std::exception&) {
          }
        }
        const Clock::time_point e = Clock::now();
        context_.wait(batch);
        const Clock::time_point f = Clock::now();
        const BackgroundStats stats = frame.cfa ? background_->readCfa() : background_->readColor();
        const Clock::time_point g = Clock::now();
        StarDetection detection = detector_->collect();
        const vec3 mean = stats.ok ? vec3{stats.red, stats.green, stats.blue} : vec3{0, 0, 0};
        const float noise = stats.ok ? stats.noise : 0.0f;
        const std::lock_guard lock(mutex_);
        const Clock::time_point z = Clock::now();
        durations[0] += seconds((b - a) + (e - d));
        durations[1] += seconds(g - f);
        durations[2] += seconds((z - c) - (e - d) + (z - g));
        if (fileAstrometry_.size() <= static_cast<size_t>(i)) fileAstrometry_.resize(static_cast<size_t>(i) + 1);
        fileAstrometry_[static_cast<size_t>(i)] = frame.astrometry;
        if (jobAlive(jobId, cancel)) {
          register_.setDetection(i, std::move(detection.stars), static_cast<int>(detection.candidates),
                                 detection.sigma, detection.fwhm, mean, noise, false, frame.cfa, frame.phaseX, frame.phaseY);
        }
      } catch (const std::exception& error) {
        // A SER file written since it was opened fails every frame alike: the job ends
        // with the reason and drops nothing. A frame the cancel cut short is no failure.
        const bool serChanged = lights.serChanged();
        if (!serChanged && jobAlive(jobId, cancel)) {
          // Counted from 1, as the strip and the reason count.
          log_file::global().message("[stacker] frame %d failed: %s", i + 1, error.what());
          const std::lock_guard lock(mutex_);
          register_.setLoadFailed(i, loadReason(error.what()));
        }
        try {
          reader_->discard();
        } catch (const std::exception& discardError) {
          log_file::global().message("[stacker] frame %d discard failed: %s", i + 1, discardError.what());
        }
        if (serChanged) throw error_t("%s", serChangedText(lights.paths().front()).c_str());
      }
    });
    {
      const std::lock_guard lock(mutex_);
      if (!jobAlive(jobId, cancel)) {
        abort = true;
        break;
      }
      done_ = i + 1;
    }
    showProgress(jobId);
  }
  gpuService_.runSync([this] {
    try {
      reader_->discard();
    } catch (const std::exception& error) {
      log_file::global().message("[stacker] discard failed: %s", error.what());
    }
  });
}

bool NodeDSOStacker::prepareCalibration(const std::shared_ptr<std::atomic<bool>>& cancel, int next) {
  bool ready = false;
  {
    const std::lock_guard lock(mutex_);
    ready = calibrationReady_;
  }
  if (ready) {
    int width = 0, height = 0, planes = 0;
    ValueScale scale = ValueScale::Unknown;
    const bool sized = lights_ && lights_->dimensions(width, height);
    const bool planed = lights_ && lights_->planes(planes);
    const bool scaled = lights_ && lights_->valueScale(scale);
    const FrameCalibration::Layout layout = calibration_->cache().layout;
    const bool sizeFits =
        !sized || layout.width <= 0 || (layout.width == width && layout.height == height);
    const bool planesFit = !planed || layout.planes <= 0 || layout.planes == planes;
    const bool scaleFits = !scaled || layout.scale == ValueScale::Unknown || layout.scale == scale;
    if (sizeFits && planesFit && scaleFits) {
      calibration_->ensureResident();
      return true;
    }
    if (!sizeFits) {
      log_file::global().message("[stacker] calibration size %dx%d does not match lights %dx%d", layout.width,
                                 layout.height, width, height);
    } else if (!planesFit) {
      log_file::global().message("[stacker] calibration of %s does not match lights of %s",
                                 colorPlanesText(layout.planes).c_str(), colorPlanesText(planes).c_str());
    } else {
      log_file::global().message("[stacker] calibration for lights of %s does not match lights of %s",
                                 valueScaleText(layout.scale).c_str(), valueScaleText(scale).c_str());
    }
    {
      const std::lock_guard lock(mutex_);
      calibrationReady_ = false;
      ++calibrationGeneration_;
      flatsHash_ = 0;
      darksHash_ = 0;
    }
    removeCacheFile(cachePath("dark.fit"));
    removeCacheFile(cachePath("flat.fit"));
    removeCacheFile(cachePath("calibration.bson"));
  }
  if (!lights_) return false;
  // Before the masters read their frames: a flat or dark replaced meanwhile shows at the
  // next check.
  MadeFrom made = LinkedInputs({nullptr, flats_, darks_}).madeFrom(kMastersInputs);
  const bool prepared = calibration_->prepare(lights_, flats_, darks_, cancel.get(),
                                              [this](bool dark, int done, int total) { reportMaster(dark, done, total); });
  if (!prepared) return false;
  calibration_->retainHost();
  reader_->reset();
  if (integrateReader_) integrateReader_->reset();
  {
    const std::lock_guard lock(mutex_);
    calibrationReady_ = true;
    calibrationSaved_ = false;
    ++calibrationGeneration_;
    // The sequences the masters came from, so that the next job keeps them even when
    // there is no cache folder to store them in.
    flatsHash_ = flats_ ? flats_->identity() : 0;
    darksHash_ = darks_ ? darks_->identity() : 0;
    mastersFrom_ = std::move(made);
  }
  storeCalibration();
  {
    // The masters are ready and give the GPU thread back.
    const std::lock_guard lock(mutex_);
    if (phase_ == buildingDark || phase_ == buildingFlat) {
      phase_ = next;
      done_ = 0;
    }
  }
  onMain(jobCounter_.load(), [this] {
    parametersDirty = true;
    // A frame chosen in the strip while the masters were built.
    loadShownFrame();
  });
  return true;
}

void NodeDSOStacker::reportMaster(bool dark, int done, int total) {
  {
    const std::lock_guard lock(mutex_);
    phase_ = dark ? buildingDark : buildingFlat;
    done_ = done;
    masterTotal_ = total;
  }
  showProgress(jobCounter_.load());
}

void NodeDSOStacker::completeRegistration(uint64_t inputsHash) {
  const std::shared_ptr<Sequence> lights = lights_;
  {
    const std::lock_guard lock(mutex_);
    lightPaths_ = lights ? recordedLightNames(*lights) : std::vector<std::string>{};
    // The lights as the job read them, calibrated with the masters of these flats and darks.
    registeredFrom_.files[flatsInput] = mastersFrom_.files[flatsInput];
    registeredFrom_.files[darksInput] = mastersFrom_.files[darksInput];
    registeredHash_ = inputsHash;
    registered_ = true;
    tally();
    // A registration starts from the automatic thresholds.
    settingThresholds_.reset();
    frameCount_ = lights ? lights->count() : frameCount_;
  }
  checkedInputs_ = {lights, flats_, darks_};
  settleIdle();
  storeRegistration(true);
  parametersDirty = true;
}

void NodeDSOStacker::restoreEnding() {
  settleIdle();
  loadRegistration();
  parametersDirty = true;
}

void NodeDSOStacker::failureEnding(uint64_t inputsHash, const std::string& reason) {
  {
    const std::lock_guard lock(mutex_);
    phase_ = idle;
    currentJob_ = 0;
    registered_ = false;
    register_.reset(0);
    registerFailure_ = reason;
    registerFailureHash_ = inputsHash;
  }
  settleIdle();
  loadRegistration();
  parametersDirty = true;
}

void NodeDSOStacker::refuseRegistration(uint64_t inputsHash, const std::string& reason) {
  {
    const std::lock_guard lock(mutex_);
    tally();
    registerFailure_ = reason;
    registerFailureHash_ = inputsHash;
  }
  settleIdle();
  parametersDirty = true;
}

}  // namespace kelvo
