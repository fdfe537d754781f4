/*
 * Runs the astrometry panel's chain for the shown frame. On "background" the frame's luminance is
 * read back and its stars detected on the GPU, then the plate solve searches around a pointing
 * hint. On "main" each step's result is stored, the view's status is set, and after a solution a
 * SIMBAD deep-sky query follows. Every run takes a fresh job id, and each posted step runs only
 * while the panel lives and its id is still current, so a superseded run's results are dropped.
 * Stored results are tied to the hash of the frame they came from, and update() hands them to the
 * stats and the overlay.
 */
#include "astrometry/views/astrometryPanel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "analyzers/lumaReadback.h"
#include "astrometry/astapInstall.h"
#include "astrometry/catalog.h"
#include "astrometry/hintedPlateSolve.h"
#include "astrometry/starDetector.h"
#include "astrometry/views/astrometryViews.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imageRef.h"
#include "nodes/frame.h"
#include "ui/views/shell.h"

namespace kelvo {

namespace {

constexpr double kSearchRadiusDeg = 5.0;
constexpr float kMagnitudeLimit = 14.0f;
// The text a step reports when it was cancelled; it is matched against error texts to tell a
// cancellation from a failure.
const char* const kCancelled = "cancelled";
const char* const kSolving = "Plate solving";
const char* const kInstallNote = "Install the star database in Settings › ASTAP catalog.";

// Output longer than the 96-character buffer is cut short by snprintf rather than overflowing.
std::string formatted(const char* format, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

// Wraps into 0..24 h before rounding, and wraps again after it so rounding cannot give 24h:
// 359.99999° gives 23.99999933 h, which is 863999.976 tenths, rounded to 864000, reduced to 0,
// shown as "00h 00m 00.0s". Negative input wraps too: -15° gives 23 h.
std::string formatRightAscension(double raDeg) {
  double hours = std::fmod(raDeg / 15, 24);
  if (hours < 0) hours += 24;
  // Tenths of a second, carried up through minutes and hours.
  auto tenths = static_cast<long long>(std::llround(hours * 36000));
  tenths %= 24LL * 36000;
  return formatted("%02dh %02dm %04.1fs", static_cast<int>(tenths / 36000), static_cast<int>(tenths / 600 % 60),
                   static_cast<double>(tenths % 600) / 10);
}

// Rounds the magnitude to whole arcseconds and takes the sign from the unrounded value, so
// -0.0001° shows as "-00° 00′ 00″".
std::string formatDeclination(double decDeg) {
  const auto seconds = static_cast<long long>(std::llround(std::fabs(decDeg) * 3600));
  return formatted("%c%02d° %02d′ %02.0f″", decDeg >= 0 ? '+' : '-', static_cast<int>(seconds / 3600),
                   static_cast<int>(seconds / 60 % 60), static_cast<double>(seconds % 60));
}

class AstrometryPanel::Impl {
public:
  Impl(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpuService,
       Catalog& catalog, ui::Shell& shell, std::function<AstrometryPanelInput()> input)
      : context(context),
        mainQueue(mainQueue),
        backgroundQueue(backgroundQueue),
        gpuService(gpuService),
        catalog(catalog),
        shell(shell),
        input(std::move(input)) {}

  // Null when the shell's astrometry content is not an AstrometryView; every caller checks before
  // using it.
  ui::AstrometryView* view() const { return dynamic_cast<ui::AstrometryView*>(shell.astrometryContent()); }
  // run() increments the counter before posting, so every task of an earlier run fails this test
  // and does nothing.
  bool current(uint64_t jobId) const { return jobCounter.load() == jobId; }
  // False between runs, because finish() resets the flag.
  bool cancelRequested() const { return cancelFlag && cancelFlag->load(); }

  // Posts a task to "main" that runs while the panel lives and its run is current.
  // Copied into the run task, which may outlive the panel: calling it touches nothing
  // of the panel until the task runs on "main".
  struct MainPoster {
    ThreadQueue* queue;
    // Points at `token`, which dies with Impl; an expired pointer tells the posted task the panel
    // is gone before impl is dereferenced.
    std::weak_ptr<const int> alive;
    Impl* impl;
    void operator()(uint64_t jobId, std::function<void()> task) const {
      queue->post([alive = alive, impl = impl, jobId, task = std::move(task)] {
        if (!alive.expired() && impl->current(jobId)) task();
      });
    }
  };
  MainPoster poster() { return {&mainQueue, token, this}; }

  void run();
  void stopRun();
  void starsStep(uint64_t frameHash, const std::string& error, bool proceed, StarDetection found,
                 const SkyFieldHint& hint, vec2 imageSize);
  void solveProgress(float fraction);
  void solveStep(uint64_t jobId, uint64_t frameHash, const HintedPlateSolveResult& result);
  void beginCatalog(uint64_t frameHash, uint64_t jobId);
  void simbadStep(uint64_t frameHash, uint64_t jobId, CatalogQueryResult result);
  void finish(uint64_t jobId, bool cancelled);
  void noteError(const std::string& text);
  void bindHash(uint64_t hash);
  void update();
  ui::AstrometryStats stats() const;

  GpuContext& context;
  ThreadQueue& mainQueue;
  ThreadQueue& backgroundQueue;
  GpuService& gpuService;
  Catalog& catalog;
  ui::Shell& shell;
  std::function<AstrometryPanelInput()> input;
  // Shared with the run task, which may outlive the panel on "background".
  std::shared_ptr<StarDetector> detector;
  std::shared_ptr<LumaReadback> luma;
  std::atomic<uint64_t> jobCounter{0};
  // Created anew for each run and shared with its background task; finish() drops it, so a later
  // run never sees an old cancellation.
  std::shared_ptr<std::atomic<bool>> cancelFlag;
  bool running = false;
  // Set by ensure() while a run is in progress; finish() then starts one more run if the panel is
  // still visible.
  bool rerunRequested = false;
  // Holds only the first error of a run (see noteError); it is cleared when the next run starts.
  std::string errorText;
  // What the overlay was last given, so update() resends only when the display, the frame or the
  // results changed.
  uint64_t shownGeneration = 0;
  uint64_t shownHash = 0;
  bool overlayDirty = true;
  std::shared_ptr<CatalogRequest> simbadRequest;
  bool simbadRunning = false;
  // The hash of the frame the stored stars, WCS and SIMBAD objects belong to.
  uint64_t boundHash = 0;
  bool starsValid = false;
  std::vector<Star> stars;
  int starCount = 0;
  float fwhm = 0;
  // The pointing the run started from (the frame's header or WCS) and the image size.
  SkyFieldHint hint;
  vec2 imageSize;
  bool wcsValid = false;
  WCSModel wcs;
  bool simbadValid = false;
  std::vector<CatalogObject> objects;
  std::string solveNodeId;
  ui::AstrometryOverlayView* overlay = nullptr;
  std::shared_ptr<const int> token = std::make_shared<const int>(0);
};

// A second call while a run is in progress cancels that run instead of starting another.
void AstrometryPanel::Impl::run() {
  ui::AstrometryView* shown = view();
  if (running) {
    stopRun();
    return;
  }
  const AstrometryPanelInput in = input();
  auto fail = [shown](const std::string& text) {
    if (shown) shown->setFailed(text);
  };
  if (!in.frame || !in.frame->image) {
    fail("No image");
    return;
  }
  const Frame& frame = *in.frame;
  SkyFieldHint hint = frame.astrometry.hint;
  const WCSModel& frameWcs = frame.astrometry.wcs;
  // A missing position or scale is taken from the frame's WCS (crval1 in degrees, /15 for hours).
  // The scale is replaced by the WCS's even when the hint had one, and the hint's position is kept
  // when it had one.
  if ((!hint.hasRaDec || !hint.hasScale) && frameWcs.ok) {
    if (!hint.hasRaDec) {
      hint.raHours = frameWcs.crval1 / 15;
      hint.decDeg = frameWcs.crval2;
    }
    hint.scaleDegPerPixel = frameWcs.pixelScaleDeg();
    hint.hasRaDec = true;
    // A WCS scale of 0 leaves hasScale false, so the check below fails the run.
    hint.hasScale = hint.scaleDegPerPixel > 0;
  }
  if (!hint.hasRaDec || !hint.hasScale) {
    fail("Need RA/Dec/scale");
    return;
  }
  // Without the star database the stars are still measured; the run then fails with
  // the database's text.
  const bool solve = astapInstalled();
  ImageRef image = frame.image;
  // The new id is taken before anything is posted, which makes every task still queued from an
  // earlier run stale.
  const uint64_t jobId = ++jobCounter;
  errorText.clear();
  cancelFlag = std::make_shared<std::atomic<bool>>(false);
  solveNodeId = in.previewNodeId;
  if (!detector) detector = std::make_shared<StarDetector>(context);
  if (!luma) luma = std::make_shared<LumaReadback>(context);
  running = true;
  if (shown) shown->setRunning("Detecting stars");
  const uint64_t frameHash = frame.hash;
  // `this` is dereferenced only inside tasks sent through `post`, which first check that the panel
  // lives; the detector and the readback are held by shared_ptr so they outlive it.
  backgroundQueue.post([this, post = poster(), image, frameHash, hint, solve, jobId, cancel = cancelFlag,
                        detector = detector, luma = luma, &gpuService = gpuService] {
    std::vector<float> luminance;
    std::string readError, detectError;
    StarDetection found;
    try {
      gpuService.runSync([&] { luminance = luma->read(*image); });
    } catch (const std::exception& e) {
      readError = e.what();
    }
    // A failed readback skips detection, and its error is the one reported.
    if (readError.empty()) {
      try {
        gpuService.runSync([&] { found = detector->extract(*image); });
      } catch (const std::exception& e) {
        detectError = e.what();
      }
    }
    const bool proceed = readError.empty() && !cancel->load();
    const std::string error = readError.empty() ? detectError : readError;
    const vec2 imageSize{static_cast<float>(image->width()), static_cast<float>(image->height())};
    // The stars step is always posted first, so the stars show before the solve or finish. Without
    // the database, proceed is false here so the view is not switched to "Plate solving".
    post(jobId, [this, frameHash, error, proceed = proceed && solve, found = std::move(found), hint, imageSize]() mutable {
      starsStep(frameHash, error, proceed, std::move(found), hint, imageSize);
    });
    if (!proceed) {
      // A cancellation may show up as the flag or as either step's "cancelled" text.
      const bool cancelled = cancel->load() || readError == kCancelled || detectError == kCancelled;
      post(jobId, [this, jobId, cancelled] { finish(jobId, cancelled); });
      return;
    }
    // Without the star database the stars found are still stored, and the run fails with the
    // database's missing message.
    if (!solve) {
      post(jobId, [this, jobId] {
        noteError(astapMissingMessage());
        finish(jobId, false);
      });
      return;
    }
    HintedPlateSolveRequest request;
    request.hint = hint;
    request.width = image->width();
    request.height = image->height();
    request.searchRadiusDeg = kSearchRadiusDeg;
    request.luminance = std::move(luminance);
    // The search's progress, passed on at each whole percent.
    request.progress = [this, post, jobId, shown = -1](int tried, int cells) mutable {
      const int percent = cells > 0 ? 100 * tried / cells : 0;
      if (percent == shown) return;
      shown = percent;
      post(jobId, [this, percent] { solveProgress(static_cast<float>(percent) / 100); });
    };
    HintedPlateSolveResult result;
    try {
      result = runHintedPlateSolve(request, *cancel);
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    // The solver may report a cancellation as its error text, not as the flag.
    if (result.error == kCancelled) result.cancelled = true;
    post(jobId, [this, jobId, frameHash, result = std::move(result)] { solveStep(jobId, frameHash, result); });
  });
}

// Only asks the work to stop; the run stays marked running until a posted finish() arrives.
void AstrometryPanel::Impl::stopRun() {
  if (cancelFlag) *cancelFlag = true;
  if (simbadRequest) simbadRequest->cancel();
  if (ui::AstrometryView* shown = view()) shown->setCancelling();
}

// On success, binding the hash wipes results of another frame, then the stars and the hint they
// were measured with are stored. An error keeps what was stored before.
void AstrometryPanel::Impl::starsStep(uint64_t frameHash, const std::string& error, bool proceed,
                                      StarDetection found, const SkyFieldHint& runHint, vec2 runImageSize) {
  if (error.empty()) {
    bindHash(frameHash);
    starCount = static_cast<int>(found.stars.size());
    fwhm = found.fwhm;
    stars = std::move(found.stars);
    starsValid = true;
    hint = runHint;
    imageSize = runImageSize;
    overlayDirty = true;
  } else {
    noteError(error);
  }
  // The view is set to "Plate solving" at 0 only when the run goes on to solve and has not been
  // cancelled meanwhile.
  if (proceed && !cancelRequested())
    if (ui::AstrometryView* shown = view()) shown->setRunning(kSolving, 0);
}

void AstrometryPanel::Impl::solveProgress(float fraction) {
  if (cancelRequested()) return;
  if (ui::AstrometryView* shown = view()) shown->setRunning(kSolving, fraction);
}

void AstrometryPanel::Impl::solveStep(uint64_t jobId, uint64_t frameHash, const HintedPlateSolveResult& result) {
  // A cancellation wins even over a solution that arrived with it.
  if (result.cancelled || cancelRequested()) {
    finish(jobId, true);
  } else if (result.solved) {
    // Old SIMBAD objects are cleared with the new WCS, so none from an earlier solution are drawn
    // on it.
    bindHash(frameHash);
    wcs = result.wcs;
    wcsValid = true;
    simbadValid = false;
    objects.clear();
    overlayDirty = true;
    beginCatalog(frameHash, jobId);
  } else {
    noteError(result.error.empty() ? "Plate solve failed" : result.error);
    finish(jobId, false);
  }
}

void AstrometryPanel::Impl::beginCatalog(uint64_t frameHash, uint64_t jobId) {
  // Checked again here because beginCatalog is not called through a poster.
  if (!current(jobId)) return;
  if (cancelRequested()) {
    finish(jobId, true);
    return;
  }
  // A different bound hash means another frame's results were bound after this solve, so its WCS
  // is not the one to query.
  if (!wcsValid || frameHash != boundHash) {
    noteError("SIMBAD unavailable");
    finish(jobId, false);
    return;
  }
  if (ui::AstrometryView* shown = view()) shown->setRunning("SIMBAD");
  simbadRunning = true;
  // An earlier request is cancelled before it is replaced.
  if (simbadRequest) simbadRequest->cancel();
  simbadRequest = catalog.query(Catalog::Source::SimbadDeepSky, wcs, kMagnitudeLimit,
                                [this, post = poster(), frameHash, jobId](CatalogQueryResult result) {
                                  post(jobId, [this, frameHash, jobId, result = std::move(result)]() mutable {
                                    simbadStep(frameHash, jobId, std::move(result));
                                  });
                                });
}

void AstrometryPanel::Impl::simbadStep(uint64_t frameHash, uint64_t jobId, CatalogQueryResult result) {
  // The request is finished either way, so it is dropped before the outcome is looked at.
  simbadRequest.reset();
  simbadRunning = false;
  if (result.cancelled) {
    finish(jobId, true);
    return;
  }
  if (!result.error.empty()) {
    noteError("SIMBAD " + result.error);
    finish(jobId, false);
    return;
  }
  // The frame changed while the query ran: its answer is dropped without an error.
  if (frameHash != boundHash) {
    finish(jobId, false);
    return;
  }
  // Stars of a held Gaia set come along with a SIMBAD answer of the same cone; they
  // would outrank the size-less deep-sky objects.
  std::vector<CatalogObject> deepSky;
  for (CatalogObject& object : result.objects)
    if (object.kind != kCatalogStar) deepSky.push_back(std::move(object));
  simbadValid = true;
  objects = CatalogService::getProminentObjects(deepSky, 3);
  overlayDirty = true;
  finish(jobId, false);
}

// Ignored for a stale id. Otherwise it resets the run's state, then starts a requested rerun while
// the panel is visible, else shows idle (after a cancellation, or when there was no error) or the
// failure.
void AstrometryPanel::Impl::finish(uint64_t jobId, bool cancelled) {
  if (!current(jobId)) return;
  const bool rerun = rerunRequested;
  running = false;
  rerunRequested = false;
  cancelFlag.reset();
  solveNodeId.clear();
  simbadRunning = false;
  simbadRequest.reset();
  ui::AstrometryView* shown = view();
  if (rerun && shell.astrometryVisible()) {
    run();
  } else if (cancelled || errorText.empty()) {
    if (shown) shown->setIdle();
  } else if (shown) {
    // The install note is added only for the database's missing message.
    shown->setFailed(errorText, errorText == astapMissingMessage() ? kInstallNote : "");
  }
}

// Keeps the first real error of a run; an empty text, a cancellation and later errors are dropped,
// so a detection error is shown rather than the "Plate solve failed" after it.
void AstrometryPanel::Impl::noteError(const std::string& text) {
  if (text.empty() || text == kCancelled || !errorText.empty()) return;
  errorText = text;
}

// The same hash keeps what is stored, so the stars and the WCS of one frame accumulate over steps.
void AstrometryPanel::Impl::bindHash(uint64_t hash) {
  if (hash == boundHash) return;
  boundHash = hash;
  starsValid = wcsValid = simbadValid = false;
  stars.clear();
  starCount = 0;
  fwhm = 0;
  hint = {};
  imageSize = {};
  wcs = WCSModel();
  objects.clear();
  overlayDirty = true;
}

ui::AstrometryStats AstrometryPanel::Impl::stats() const {
  ui::AstrometryStats s;
  // Until a solution, the pointing the run started from: its scale as it is, its
  // position marked as the hint.
  const bool fromHint = !wcsValid && starsValid && hint.hasScale && hint.scaleDegPerPixel > 0;
  const double arcsec = wcsValid ? wcs.pixelScaleDeg() * 3600 : fromHint ? hint.scaleDegPerPixel * 3600 : 0;
  if (starsValid) {
    s.stars = std::to_string(starCount);
    // With a scale the width is also shown in arcseconds: 2.5 px at 1.2″/px gives "2.50px
    // (3.00″)".
    if (fwhm > 0) s.fwhm = arcsec > 0 ? formatted("%.2fpx (%.2f″)", fwhm, fwhm * arcsec) : formatted("%.2fpx", fwhm);
  }
  if (wcsValid) {
    s.scale = formatted("%.2f\"/px", arcsec);
    s.fov = formatted("%.1f′ × %.1f′", arcsec * wcs.width / 60, arcsec * wcs.height / 60);
    s.ra = formatRightAscension(wcs.crval1);
    s.dec = formatDeclination(wcs.crval2);
  } else if (fromHint) {
    s.scale = formatted("%.2f\"/px", arcsec);
    // At 1.2″/px a 6000 px wide image spans 6000 × 1.2 / 60 = 120′.
    s.fov = formatted("%.1f′ × %.1f′", arcsec * imageSize.x / 60, arcsec * imageSize.y / 60);
    if (hint.hasRaDec) {
      s.ra = formatRightAscension(hint.raHours * 15) + " (hint)";
      s.dec = formatDeclination(hint.decDeg) + " (hint)";
    }
  }
  if (simbadValid) {
    for (const CatalogObject& object : objects) {
      if (object.kind == kCatalogStar) continue;
      const std::string name = object.name.empty() ? object.fullName() : object.name;
      if (name.empty()) continue;
      if (!s.simbad.empty()) s.simbad += ", ";
      s.simbad += name;
    }
    // SIMBAD answered but gave no named deep-sky object.
    if (s.simbad.empty()) s.simbad = "none in field";
  }
  return s;
}

// A hidden panel drops any requested rerun and cancels a run in progress, once.
void AstrometryPanel::Impl::update() {
  const AstrometryPanelInput in = input();
  const bool visible = shell.astrometryVisible();
  if (overlay) overlay->hidden = !visible || in.hideOverlay;
  if (!visible) {
    rerunRequested = false;
    if (running && !cancelRequested()) stopRun();
    return;
  }
  const Frame* frame = in.frame;
  // Stats and overlay data are shown only when the displayed frame is the one the results are
  // bound to.
  const bool filled = frame && frame->image && frame->hash == boundHash;
  if (ui::AstrometryView* shown = view()) shown->setStats(filled ? stats() : ui::AstrometryStats{});
  const uint64_t hash = frame ? frame->hash : 0;
  if (overlay && (overlayDirty || in.displayGeneration != shownGeneration || hash != shownHash)) {
    WCSModel handed;
    if (filled && wcsValid) {
      handed = wcs;
    } else if (frame && frame->image) {
      handed.width = frame->image->width();
      handed.height = frame->image->height();
    }
    overlay->setData(std::move(handed), filled && simbadValid ? objects : std::vector<CatalogObject>{},
                     filled && starsValid ? stars : std::vector<Star>{});
    shownGeneration = in.displayGeneration;
    shownHash = hash;
    overlayDirty = false;
  }
}

AstrometryPanel::AstrometryPanel(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                                 GpuService& gpuService, Catalog& catalog, ui::Shell& shell,
                                 std::function<AstrometryPanelInput()> input)
    : impl_(std::make_unique<Impl>(context, mainQueue, backgroundQueue, gpuService, catalog, shell,
                                   std::move(input))) {}

// Tasks still queued find the token expired once Impl is destroyed, so they touch nothing.
AstrometryPanel::~AstrometryPanel() { cancel(); }

void AstrometryPanel::run() { impl_->run(); }

// Only when visible; while a run is in progress, one more run is queued rather than the current
// one cancelled.
void AstrometryPanel::ensure() {
  if (!impl_->shell.astrometryVisible()) return;
  if (impl_->running) {
    impl_->rerunRequested = true;
  } else {
    impl_->run();
  }
}

void AstrometryPanel::update() { impl_->update(); }

// Like stopRun but without touching the view; the run still ends through finish().
void AstrometryPanel::cancel() {
  if (impl_->cancelFlag) *impl_->cancelFlag = true;
  if (impl_->simbadRequest) impl_->simbadRequest->cancel();
}

// An empty node id never matches, even while the run's id is empty.
bool AstrometryPanel::solvingFor(const std::string& nodeId) const {
  return impl_->running && !nodeId.empty() && impl_->solveNodeId == nodeId;
}

bool AstrometryPanel::busy() const { return impl_->running; }

void AstrometryPanel::setOverlay(ui::AstrometryOverlayView* overlay) {
  impl_->overlay = overlay;
  impl_->overlayDirty = true;
}

const std::string& AstrometryPanel::solveNodeId() const { return impl_->solveNodeId; }

}  // namespace kelvo
