// The Auto road of the color calibration node: plate solve when needed ("background",
// luminance on "gpu"), the Gaia DR3 query (on "main", the catalogue's thread), star
// detection, photometry and background on "gpu" from "background", then the solution.
// Every step carries the job id it was started for and a counted reference to the
// input image, so a stale or aborted run touches nothing that is gone.
#include <algorithm>
#include <exception>

#include "analyzers/backgroundMeasure.h"
#include "analyzers/lumaReadback.h"
#include "astrometry/astapInstall.h"
#include "astrometry/hintedPlateSolve.h"
#include "astrometry/starDetector.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/colorCalibration/nodeColorCalibration.h"
#include "nodes/colorCalibration/starPhotometry.h"
#include "ui/clock.h"

namespace kelvo {

namespace {

// Magnitude limit for the Gaia DR3 field query.
constexpr float kCatalogMagnitudeLimit = 14.0f;
// Radius in degrees that the hinted plate solve searches around the hint's RA/Dec.
constexpr double kSearchRadiusDeg = 5.0;
// Gains and background handed to finishAuto on every failure path.
constexpr std::array<float, 3> kUnitGains{1, 1, 1};
constexpr std::array<float, 3> kNoBackground{0, 0, 0};

}  // namespace

// The null shared_ptr's deleter calls endJob once, when the last copy of the wrapped task is
// destroyed, so beginJob and endJob stay paired and the destructor's wait on jobs in flight also
// covers tasks the queue discards unrun.
void NodeColorCalibration::postBackground(std::function<void()> task) {
  beginJob();
  // The job ends when the task is destroyed, whether it ran or the queue dropped it.
  std::shared_ptr<void> job(nullptr, [this](void*) { endJob(); });
  backgroundQueue_.post([task = std::move(task), job = std::move(job)] { task(); });
}

// Captures only the weak token and the id. A task posted for a destroyed node, or for an earlier
// run after beginAuto has incremented jobCounter_, returns without touching the node.
void NodeColorCalibration::postCurrent(uint64_t jobId, std::function<void()> task) {
  mainQueue_.post([this, alive = weakToken_, jobId, task = std::move(task)] {
    if (alive.expired() || !current(jobId)) return;
    task();
  });
}

void NodeColorCalibration::beginAuto() {
  if (request) request();
  const Frame& in = input(0).frame;
  // Shared exit for every refusal: the run is marked not running and the input reference is
  // released, so nothing waits on a later step.
  auto refuse = [this](std::string text) {
    running_ = false;
    startTime_ = 0;
    dropAutoImage();
    progressText_.clear();
    errorText_ = std::move(text);
  };
  if (!in.image) {
    refuse("No image");
    return;
  }
  // This counted reference keeps the input alive while background steps run.
  autoImage_ = in.image;
  const FrameAstrometry astrometry = in.astrometry;
  startHash_ = in.hash;
  // Each step of this run captures this id, and a later beginAuto makes every one of them stale.
  const uint64_t jobId = ++jobCounter_;
  running_ = true;
  startTime_ = ui::steadySeconds();
  cancelling_ = false;
  setAutoProgress("Preparing", 0);

  // An existing WCS skips the solve. Without one, both the RA/Dec and the scale hints are required
  // and the solver must be installed; otherwise the run is refused.
  if (astrometry.wcs.ok) {
    continueWithWcs(autoImage_, astrometry.wcs);
  } else if (!astrometry.hint.hasRaDec || !astrometry.hint.hasScale) {
    refuse("Need RA/Dec/scale");
  } else if (!astapInstalled()) {
    refuse(astapMissingMessage());
  } else {
    setAutoProgress("Plate solving", -1);
    // A fresh flag for each solve. It is handed to runHintedPlateSolve so the solve itself can be
    // stopped.
    solveCancel_ = std::make_shared<std::atomic<bool>>(false);
    postBackground([this, jobId, image = autoImage_, hint = astrometry.hint, cancel = solveCancel_] {
      solveTask(jobId, image, hint, cancel);
    });
  }
}

void NodeColorCalibration::solveTask(uint64_t jobId, ImageRef image, SkyFieldHint hint,
                                     std::shared_ptr<std::atomic<bool>> cancel) {
  HintedPlateSolveRequest request;
  request.hint = hint;
  request.width = image->width();
  request.height = image->height();
  request.searchRadiusDeg = kSearchRadiusDeg;
  try {
    // runSync blocks this background thread until the luminance has been read on "gpu". An
    // exception from it lands in the catch below.
    gpuService_.runSync([&] { request.luminance = readLuma(*image); });
  } catch (const std::exception& e) {
    postCurrent(jobId, [this, message = std::string(e.what())] {
      if (cancelling_) {
        finishAutoCancelled();
      } else {
        finishAuto(false, message, kUnitGains, kNoBackground);
      }
    });
    return;
  }
  // A stale run stops here instead of starting the plate solve.
  if (!current(jobId)) return;
  if (cancel->load()) {
    postCurrent(jobId, [this] { finishAutoCancelled(); });
    return;
  }
  HintedPlateSolveResult result = runHintedPlateSolve(request, *cancel);
  // The result posts to main. A solve that succeeds after a cancel was requested still ends as
  // cancelled, which is why result.solved appears in the second condition. A failure without a
  // message reads "Plate solve failed".
  postCurrent(jobId, [this, image, result = std::move(result)] {
    solveCancel_.reset();
    if (result.solved && !cancelling_) {
      continueWithWcs(image, result.wcs);
    } else if (result.solved || cancelling_ || result.cancelled) {
      finishAutoCancelled();
    } else {
      finishAuto(false, result.error.empty() ? "Plate solve failed" : result.error, kUnitGains, kNoBackground);
    }
  });
}

void NodeColorCalibration::continueWithWcs(ImageRef image, const WCSModel& wcs) {
  if (!image) {
    finishAuto(false, "No image", kUnitGains, kNoBackground);
    return;
  }
  setWcs(wcs);
  // Called on main inside the current run, so the counter's present value is this run's id.
  const uint64_t jobId = jobCounter_.load();
  setAutoProgress("Loading catalog", -1);
  // The catalogue runs on "main" only; posting keeps an answer that needs no network
  // out of this call.
  postCurrent(jobId, [this, jobId, image = std::move(image), wcs] { startCatalogQuery(jobId, image, wcs); });
}

void NodeColorCalibration::startCatalogQuery(uint64_t jobId, ImageRef image, WCSModel wcs) {
  // Set when the callback runs. If query answers before returning, the handle is not kept, because
  // the result is already posted.
  auto reached = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CatalogRequest> handle;
  try {
    handle = catalog_.query(Catalog::Source::GaiaDr3, wcs, kCatalogMagnitudeLimit,
                            [this, alive = weakToken_, reached, jobId, image, wcs](CatalogQueryResult result) {
                              reached->store(true);
                              // Checked before postCurrent, because postCurrent reaches mainQueue_
                              // through this.
                              if (alive.expired()) return;
                              postCurrent(jobId, [this, jobId, image, wcs, result = std::move(result)] {
                                handleCatalogResult(jobId, image, wcs, result);
                              });
                            });
  } catch (const std::exception& e) {
    if (cancelling_) {
      finishAutoCancelled();
    } else {
      finishAuto(false, e.what(), kUnitGains, kNoBackground);
    }
    return;
  }
  if (reached->load()) return;
  catalogRequest_ = std::move(handle);
  // A cancel requested before the handle was stored is forwarded to the request now.
  if (cancelling_ && catalogRequest_) catalogRequest_->cancel();
}

void NodeColorCalibration::handleCatalogResult(uint64_t jobId, ImageRef image, WCSModel wcs,
                                               CatalogQueryResult result) {
  catalogRequest_.reset();
  // An empty star list counts as a failure ("Catalog empty") unless the run was cancelled.
  if (!result.error.empty() || result.cancelled || result.objects.empty()) {
    if (cancelling_ || result.cancelled) {
      finishAutoCancelled();
    } else {
      finishAuto(false, result.error.empty() ? "Catalog empty" : result.error, kUnitGains, kNoBackground);
    }
    return;
  }
  // A cancel during the query can come with a result that is not itself marked cancelled.
  if (cancelling_) {
    finishAutoCancelled();
    return;
  }
  setAutoProgress("Photometry", -1);
  postBackground([this, jobId, image = std::move(image), wcs = std::move(wcs), objects = std::move(result.objects)] {
    runMeasure(jobId, image, wcs, objects);
  });
}

void NodeColorCalibration::runMeasure(uint64_t jobId, ImageRef image, WCSModel wcs,
                                      std::vector<CatalogObject> objects) {
  // Runs on "background"; the detector, background measure and chunk state are only touched inside
  // runSync on "gpu".
  if (!current(jobId)) return;
  if (cancelling_) {
    postCurrent(jobId, [this] { finishAutoCancelled(); });
    return;
  }
  if (!image) {
    postCurrent(jobId, [this] { finishAuto(false, "No image", kUnitGains, kNoBackground); });
    return;
  }
  std::string error;
  std::vector<Star> stars;
  std::array<float, 3> background = kNoBackground;
  try {
    gpuService_.runSync([&] {
      // Created on first use on the GPU thread and kept for later runs.
      if (!detector_) detector_ = std::make_unique<StarDetector>(context_);
      StarDetection detection = detector_->extract(*image);
      if (!detection.ok || detection.stars.empty()) {
        error = "No stars detected";
        return;
      }
      if (!measurePhotometry(*image, detection.stars)) {
        error = "Photometry failed";
        return;
      }
      stars = std::move(detection.stars);
      if (!backgroundMeasure_) backgroundMeasure_ = std::make_unique<BackgroundMeasure>(context_);
      const BackgroundStats measured = backgroundMeasure_->measure(*image);
      // When the measure fails, the background stays {0, 0, 0} while the gains can still succeed.
      if (measured.ok) background = {measured.red, measured.green, measured.blue};
    });
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Checked again, because the GPU work can outlast a newer run's start.
  if (!current(jobId)) return;

  bool ok = false;
  std::array<float, 3> gains = kUnitGains;
  std::string text = error;
  if (error.empty()) {
    const DiagonalPhotometry::Result solved = photometry_.solve(wcs, stars, objects);
    ok = solved.ok;
    if (ok) {
      // Each gain is clamped on its own; for example, solved gains of 5.2, 1 and 0.1 become 4, 1
      // and 0.25.
      gains = {std::clamp(solved.gainR, kMinGain, kMaxGain), std::clamp(solved.gainG, kMinGain, kMaxGain),
               std::clamp(solved.gainB, kMinGain, kMaxGain)};
      text = solved.message;
    } else {
      text = solved.message.empty() ? "PCC failed" : solved.message;
    }
  }
  postCurrent(jobId, [this, ok, text, gains, background] {
    if (cancelling_) {
      finishAutoCancelled();
    } else {
      finishAuto(ok, text, gains, background);
    }
  });
}

std::vector<float> NodeColorCalibration::readLuma(Image& image) { return luma_->read(image); }

// Uses the node's photometry shader and chunk state, so it must be called on "gpu", as runMeasure
// does.
bool NodeColorCalibration::measurePhotometry(Image& image, std::vector<Star>& stars) {
  return measureStarPhotometry(context_, *photometryShader_, chunks_, image, stars);
}

}  // namespace kelvo
