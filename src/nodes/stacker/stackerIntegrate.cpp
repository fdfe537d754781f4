// NodeDSOStacker: the integration job, a long operation of the operation queue. Takes
// the frames the registration accepted, places them on a grid moved by the median of
// where their centres land, in whole pixels, and runs the three passes (statistics,
// refine, clip) over every frame through the kappa-sigma integrator, which loads,
// calibrates and places each frame once, or, strip by strip, the CFA drizzle
// integrator, which reloads every frame with calibration for each pass.
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackGeometry.h"
#include "stacking/cfaDrizzleStack.h"
#include "stacking/frameCalibration.h"
#include "stacking/placedKappaIntegration.h"

namespace kelvo {

namespace {

struct Entry {
  int index = 0;
  mat3 transform;
  mat3 placement;
  vec3 background{0, 0, 0};
  float scale = 1;
  float weight = 1;
};

// Placed frames up to this many bytes stay in memory, the rest go to a scratch file
// whose pages the operating system keeps cached: a small stack never touches the
// disk, a large one does not grow the process by its frames.
constexpr uint64_t kPlacedMemoryBudget = uint64_t(64) << 20;

float positiveOr1(float value) { return std::isfinite(value) && value > 0 ? value : 1.0f; }

const char* debayerName(int debayer) {
  return debayer == 1 ? "drizzle 1x" : debayer == 2 ? "drizzle 2x" : "rcd";
}

}  // namespace

void NodeDSOStacker::startIntegrate() {
  if (phase() != idle || operationPending()) return;
  enqueueOperation(
      [this] {
        beginIntegrate();
        if (!integrateTicketHeld_) finishOperation();
      },
      [] {});
}

void NodeDSOStacker::beginIntegrate() {
  if (phase() != idle) return;
  // What no look at the files can change is refused at once.
  bool registered = false, lackCfa = false;
  {
    const std::lock_guard lock(mutex_);
    registered = registered_ && input(0).source && registeredHash_ != 0;
    lackCfa = registeredFramesLackCfa();
  }
  if (!registered || lackCfa) {
    log_file::global().message("[stacker] integrate: %s", !registered ? "register first" : "Drizzle requires CFA frames");
    return;
  }
  // The transforms are of the registered pictures: the files as they are now, and
  // those linked since, are compared with them while the operation holds its ticket.
  integrateTicketHeld_ = true;
  lookAtInputs("integrate", [this](uint64_t jobId) { beginIntegrateJob(jobId); });
}

void NodeDSOStacker::beginIntegrateJob(uint64_t jobId) {
  const uint64_t h = inputsHash();
  bool current = false, lackCfa = false;
  {
    const std::lock_guard lock(mutex_);
    current = registered_ && input(0).source && registeredHash_ != 0 && registeredHash_ == h;
    lackCfa = registeredFramesLackCfa();
  }
  if (!current || lackCfa) {
    log_file::global().message("[stacker] integrate: %s", !current ? "register first" : "Drizzle requires CFA frames");
    integrateEnding();
    return;
  }
  adoptInputs();
  const int p = openingPhase(integrateStats);
  {
    const std::lock_guard lock(mutex_);
    phase_ = p;
    done_ = 0;
    masterTotal_ = p == buildingDark ? 3 * darks_->count() : p == buildingFlat ? 3 * flats_->count() : 0;
    stripIndex_ = 0;
    stripCount_ = 1;
  }
  log_file::global().message("[stacker] integrate");
  parametersDirty = true;
  postBackground([this, jobId, cancel = cancel_] {
    try {
      runIntegrate(jobId, cancel);
    } catch (const std::exception& e) {
      log_file::global().message("[stacker] integrate failed: %s", e.what());
      try {
        gpuService_.runSync([this] { releaseIntegrate(); });
      } catch (const std::exception& releaseError) {
        log_file::global().warning("[stacker] integrate release failed: %s", releaseError.what());
      }
      onMain(jobId, [this] { integrateEnding(); });
    }
  });
}

void NodeDSOStacker::runIntegrate(uint64_t jobId, std::shared_ptr<std::atomic<bool>> cancel) {
  const auto ending = [this, jobId] { onMain(jobId, [this] { integrateEnding(); }); };
  if (lights_) lights_->settleShape(cancel.get());
  bool ok = false;
  gpuService_.runSync([&] { ok = prepareCalibration(cancel, integrateStats); });
  if (!ok || !jobAlive(jobId, cancel)) return ending();

  const std::shared_ptr<Sequence> lights = lights_;
  std::vector<Entry> entries;
  int debayer = 0;
  float dropSize = 0.8f;
  vec3 referenceBackground{0, 0, 0};
  FrameAstrometry referenceAstrometry;
  std::vector<const FrameAstrometry*> frames;
  std::vector<FrameAstrometry> integratedAstrometry;
  {
    const std::lock_guard lock(mutex_);
    if (!lights || !registered_) {
      phase_ = idle;
      done_ = 0;
      cancelling_ = false;
      currentJob_ = 0;
      return ending();
    }
    debayer = debayer_;
    dropSize = dropSize_;
    const bool drizzle = debayer == 1 || debayer == 2;
    bool allCfa = true;
    for (int i = 0; i < register_.size(); ++i) {
      const FrameRecord* record = register_.record(i);
      if (!record || !record->state.regOk) continue;
      Entry entry;
      entry.index = i;
      entry.transform = record->state.transform;
      entry.background = record->state.bgMean;
      entry.scale = positiveOr1(record->state.photoScale);
      entry.weight = positiveOr1(record->state.weight);
      if (drizzle && !record->cfa) allCfa = false;
      entries.push_back(entry);
      const size_t at = static_cast<size_t>(i);
      integratedAstrometry.push_back(at < fileAstrometry_.size() ? fileAstrometry_[at] : FrameAstrometry{});
    }
    if (entries.empty() || !allCfa) {
      log_file::global().message("[stacker] integrate: %s",
                                 entries.empty() ? "no registered frames" : "Drizzle requires CFA frames");
      phase_ = idle;
      entries.clear();
    } else {
      const int reference = register_.referenceIndex();
      if (const FrameRecord* record = register_.record(reference)) referenceBackground = record->state.bgMean;
      if (reference >= 0 && static_cast<size_t>(reference) < fileAstrometry_.size())
        referenceAstrometry = fileAstrometry_[static_cast<size_t>(reference)];
      integrateTotal_ = static_cast<int>(entries.size());
    }
  }
  if (entries.empty()) return ending();
  for (const FrameAstrometry& a : integratedAstrometry) frames.push_back(&a);
  const bool drizzle = debayer == 1 || debayer == 2;
  const FrameLoad mode = drizzle ? FrameLoad::Raw : FrameLoad::Demosaic;

  int width = 0, height = 0;
  lights->dimensions(width, height);
  if (width <= 0 || height <= 0) {
    gpuService_.runSync([&] {
      if (!integrateReader_) integrateReader_ = std::make_unique<FrameReader>(context_);
      const LoadedFrame frame = integrateReader_->load(*lights, entries.front().index, mode, nullptr,
                                                       calibration_.get(), cancel.get());
      if (!frame.image) throw error_t("empty frame");
      width = frame.width;
      height = frame.height;
      integrateReader_->discard();
    });
  }
  std::vector<mat3> transforms;
  for (const Entry& entry : entries) transforms.push_back(entry.transform);
  const vec2 bias = stackBias(transforms, width, height);
  for (Entry& entry : entries) entry.placement = stackPlacement(entry.transform, bias);
  const double uncovered = stackUncovered(transforms, bias, width, height, debayer == 2 ? 2 : 1);
  log_file::global().message("[stacker] integrate %d frames, bias %.3f %.3f debayer=%s",
                             static_cast<int>(entries.size()), bias.x, bias.y, debayerName(debayer));
  if (largelyUncovered(uncovered))
    log_file::global().warning("[stacker] integrate: no frame covers %ld%% of the stack", std::lround(100 * uncovered));

  int strips = 1;
  gpuService_.runSync([&] {
    if (drizzle) {
      if (!drizzle_) drizzle_ = std::make_unique<CfaDrizzleStack>(context_);
      drizzle_->begin(width, height, debayer == 2 ? 2 : 1, dropSize, 3.0f, referenceBackground);
      strips = drizzle_->stripCount();
    } else {
      if (!kappa_) kappa_ = std::make_unique<PlacedKappaIntegration>(context_, kPlacedMemoryBudget);
      std::vector<KappaFrame> placed;
      for (const Entry& entry : entries)
        placed.push_back({entry.placement, entry.background, entry.scale, entry.weight});
      kappa_->begin(std::move(placed), width, height, 3.0f, referenceBackground);
    }
  });
  {
    const std::lock_guard lock(mutex_);
    stripIndex_ = 0;
    stripCount_ = strips;
  }

  // Frame files loaded by this integration.
  int loads = 0;
  // One frame of a pass, on the GPU thread; false when the pass was cancelled.
  const auto integrateFrame = [&](int pass, size_t k) {
    if (!integrateReader_) integrateReader_ = std::make_unique<FrameReader>(context_);
    const Entry& entry = entries[k];
    if (!drizzle) {
      const KappaFrameSource source = [&](int, GpuBatch& batch) {
        const LoadedFrame frame =
            integrateReader_->load(*lights, entry.index, mode, &batch, calibration_.get(), cancel.get());
        ++loads;
        return frame.image;
      };
      // The next light's file is read while the GPU places this one. A file that cannot
      // be read is left for its load to report.
      std::function<void()> stageNext;
      if (pass == 0 && k + 1 < entries.size()) {
        stageNext = [&] {
          try {
            integrateReader_->stage(*lights, entries[k + 1].index);
          } catch (const std::exception&) {
          }
        };
      }
      return kappa_->step(pass, static_cast<int>(k), source, cancel.get(), stageNext);
    }
    GpuBatch batch = context_.beginBatch();
    const LoadedFrame frame =
        integrateReader_->load(*lights, entry.index, mode, &batch, calibration_.get(), cancel.get());
    ++loads;
    if (!frame.image) throw error_t("empty frame");
    if (!frame.cfa) throw error_t("Drizzle requires CFA frames");
    auto run = pass == 0 ? &CfaDrizzleStack::stats : pass == 1 ? &CfaDrizzleStack::refine : &CfaDrizzleStack::clip;
    GpuBatch last;
    const bool passed =
        (drizzle_.get()->*run)(frame.image, entry.transform, bias, entry.background, entry.scale, entry.weight,
                               frame.phaseX, frame.phaseY, cancel.get(), &batch, &last);
    if (!batch.empty() && batch.state() == GpuBatch::kOpen) context_.submit(batch);
    if (!last.empty()) context_.wait(last);
    return passed;
  };
  // One pass over every frame. Each frame is its own task of the GPU thread, so that
  // the thread's other users (the frame strip's preview, another node's job) wait for
  // one frame at most, not for the whole pass.
  const auto framePass = [&](int pass, bool& abort) {
    for (size_t k = 0; k < entries.size(); ++k) {
      if (!jobAlive(jobId, cancel)) {
        abort = true;
        return;
      }
      bool passed = false;
      gpuService_.runSync([&] { passed = integrateFrame(pass, k); });
      if (!passed) {
        abort = true;
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        done_ = static_cast<int>(k) + 1;
      }
      showProgress(jobId);
    }
  };

  bool abort = false;
  ImageRef result;
  for (int s = 0; s < strips && !abort; ++s) {
    if (!jobAlive(jobId, cancel)) {
      abort = true;
      break;
    }
    if (drizzle) gpuService_.runSync([&] { drizzle_->beginStrip(s); });
    {
      const std::lock_guard lock(mutex_);
      stripIndex_ = s;
    }
    for (int pass = 0; pass < 3 && !abort; ++pass) {
      if (!jobAlive(jobId, cancel)) {
        abort = true;
        break;
      }
      {
        const std::lock_guard lock(mutex_);
        phase_ = integrateStats + pass;
        done_ = 0;
      }
      onMain(jobId, [this] {
        parametersDirty = true;
      });
      if (drizzle && pass == 2) gpuService_.runSync([&] { drizzle_->prepareClip(); });
      framePass(pass, abort);
      // The kappa integration reads no frame file after its first pass.
      if (!drizzle && pass == 0) gpuService_.runSync([&] { integrateReader_->discard(); });
    }
    if (!abort && drizzle) {
      if (!jobAlive(jobId, cancel)) {
        abort = true;
        break;
      }
      gpuService_.runSync([&] { result = drizzle_->finalizeStrip(cancel.get()); });
      if (!result) abort = true;
    }
  }
  if (!abort) {
    const auto mib = [](uint64_t bytes) { return static_cast<unsigned long long>(bytes >> 20); };
    log_file::global().message(
        "[stacker] integrate loaded %d frame files; placed frames: %llu MiB in memory, %llu MiB in the scratch file",
        loads, drizzle ? 0 : mib(kappa_->placed().memoryBytes()), drizzle ? 0 : mib(kappa_->placed().fileBytes()));
  }
  if (!abort && jobAlive(jobId, cancel) && !drizzle) {
    gpuService_.runSync([&] {
      result = kappa_->finalize(cancel.get());
      releaseIntegrate();
    });
  } else {
    if (abort || !jobAlive(jobId, cancel)) result.reset();
    gpuService_.runSync([this] { releaseIntegrate(); });
  }
  if (!result) return ending();

  FrameAstrometry astrometry =
      kelvo::stackAstrometry(referenceAstrometry, result->width(), result->height(), bias, debayer == 2 ? 2 : 1);
  summariseExposure(frames, astrometry);
  // The scale the lights' sequence locked: the stack's values keep it.
  ValueScale scale = ValueScale::Unknown;
  lights->valueScale(scale);
  // Written by the job: a large stack takes seconds to read back, write and digest,
  // which the window's thread would spend without answering.
  StoredStack stored;
  if (jobAlive(jobId, nullptr)) stored = writeStackFile(result, astrometry);
  onMain(jobId, [this, result = std::move(result), astrometry = std::move(astrometry), uncovered, scale,
                 stored = std::move(stored)]() mutable {
    stack_ = std::move(result);
    stackAstrometry_ = std::move(astrometry);
    // The new stack is what the user waited for: the strip makes way for it.
    closeStrip(&output(0));
    noteStack(static_cast<float>(uncovered), scale);
    adoptStoredStack(stored);
    storeRegistration(true);
    settleIdle();
    parametersDirty = true;
    releaseIntegrateTicket();
  });
}

void NodeDSOStacker::releaseIntegrate() {
  if (kappa_) kappa_->release();
  if (drizzle_) drizzle_->releaseScratch();
  if (integrateReader_) integrateReader_->discard();
}

void NodeDSOStacker::releaseIntegrateTicket() {
  if (!integrateTicketHeld_) return;
  integrateTicketHeld_ = false;
  finishOperation();
}

void NodeDSOStacker::integrateEnding() {
  settleIdle();
  parametersDirty = true;
  releaseIntegrateTicket();
}

}  // namespace kelvo
