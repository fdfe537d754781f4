/*
 * Implements the deep-sky stacker node's setup, settings, input identities, status queries,
 * evaluation and job thread rules. Input 0 holds the lights, 1 the flats and 2 the darks. Their
 * sequences' identities, mixed by inputsHash, tie registration, failures and refusals to the
 * inputs they were made from. evaluate compares the linked inputs with that record, may clear the
 * registration, then publishes the stack and masters on outputs 0 to 2. Jobs get an id from
 * beginJob, run through postBackground, and return to the UI thread through onMain, which drops
 * results once the gate closes or a newer job begins. The node mutex guards status fields read
 * from other threads.
 */
#include "nodes/stacker/nodeDSOStacker.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analyzers/backgroundMeasure.h"
#include "astrometry/starDetector.h"
#include "common/contentHash.h"
#include "common/log.h"
#include "common/threadQueue.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "nodes/parameters.h"
#include "nodes/preview/framePreview.h"
#include "nodes/stacker/stackGeometry.h"
#include "nodes/stacker/stackerInputIdentity.h"
#include "nodes/stacker/stackerJson.h"
#include "stacking/cfaDrizzleStack.h"
#include "stacking/frameCalibration.h"
#include "stacking/placedKappaIntegration.h"

namespace kelvo {

NodeDSOStacker::NodeDSOStacker(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                               ThreadPool& pool, GpuService& gpuService)
    : context_(context),
      mainQueue_(mainQueue),
      backgroundQueue_(backgroundQueue),
      pool_(pool),
      gpuService_(gpuService),
      calibration_(std::make_unique<FrameCalibration>(context)),
      reader_(std::make_unique<FrameReader>(context)),
      detector_(std::make_unique<StarDetector>(context)),
      background_(std::make_unique<BackgroundMeasure>(context)),
      register_(2.5f, 10, 5.0f),
      frameLoads_(*this, mainQueue, gpuService) {
  // The order of these calls fixes the indices the rest of the node uses: input(0) lights,
  // input(1) flats, input(2) darks, and output(0) stack, output(1) flat, output(2) dark, as
  // publishStack fills them.
  addInput(PortKind::sequence, "lights", ImageDomain::either, -1);
  addInput(PortKind::sequence, "flats", ImageDomain::either, -1);
  addInput(PortKind::sequence, "darks", ImageDomain::either, -1);
  addOutput(PortKind::image, "stack", ImageDomain::linear, -1);
  addOutput(PortKind::image, "flat", ImageDomain::linear, -1);
  addOutput(PortKind::image, "dark", ImageDomain::linear, -1);
}

NodeDSOStacker::~NodeDSOStacker() {
  detachStrip();
  frameLoads_.shutdown();
  // The gate closes before the wait, so any result already on the main queue runs its lambda as a
  // no-op instead of touching this node.
  gate_->alive = false;
  cancelJobAndWait();
}

json::value NodeDSOStacker::writeSettings() const {
  json::value settings(json::type::object);
  // Thresholds taken from settings win; without them the register's current thresholds are
  // written.
  settings("quality") = thresholdsJson(settingThresholds_ ? *settingThresholds_ : register_.qualityThresholds());
  settings("debayer") = static_cast<int32_t>(debayer_);
  settings("dropSize") = static_cast<double>(dropSize_);
  return settings;
}

void NodeDSOStacker::readSettings(const json::value& settings) {
  const json::value& quality = settings("quality");
  if (settings.get_type() != json::type::object || quality.get_type() != json::type::object)
    throw std::runtime_error("stacker settings are invalid");
  const DSOQualityThresholds thresholds = thresholdsFromJson(quality, DSOQualityThresholds{});
  // A quality object whose four thresholds are all zero or below changes nothing: the register
  // keeps its thresholds and settingThresholds_ stays as it was.
  if (thresholds.minStars > 0 || thresholds.minRoundness > 0 || thresholds.maxWeightedFwhm > 0 ||
      thresholds.maxBackground > 0) {
    const std::lock_guard lock(mutex_);
    register_.setQualityThresholds(thresholds);
    settingThresholds_ = register_.qualityThresholds();
  }
  const int32_t debayer = jsonInt(settings("debayer"));
  // Thresholds read above are already applied when this throws; the debayer and drop size are only
  // stored after both checks pass.
  if (debayer < 0 || debayer > 2) throw std::runtime_error("invalid debayer");
  // A missing drop size, like any that is not a number, is the smallest drop.
  const float drop = readParameter(settings("dropSize"), 0.5f, 1.0f, 0.5f);
  const std::lock_guard lock(mutex_);
  debayer_ = debayer;
  dropSize_ = drop;
}

std::shared_ptr<Sequence> NodeDSOStacker::linkedSequence(int i) const {
  const Port& port = input(i);
  // A linked input gives its source port's sequence; an unlinked one its own port's.
  return port.source ? port.source->sequence : port.sequence;
}

std::shared_ptr<Sequence> NodeDSOStacker::connectedSequence() const {
  // Unlinked lights fall back to the lights remembered by adoptInputs.
  if (input(0).source) return linkedSequence(0);
  return lights_;
}

uint64_t NodeDSOStacker::inputsHash() const {
  const std::shared_ptr<Sequence> lights = input(0).source ? linkedSequence(0) : nullptr;
  // Unlinked lights count as identity 0, then each linked flat and dark sequence is mixed in.
  return mixCalibrationInputs(lights ? lights->identity() : 0,
                              [](const Sequence& frames) { return frames.identity(); });
}

uint64_t NodeDSOStacker::mixCalibrationInputs(uint64_t h,
                                              const std::function<uint64_t(const Sequence&)>& identity) const {
  for (int i : {1, 2}) {
    // An unlinked calibration input is skipped, while a linked one without a sequence mixes 0, so
    // the two give different hashes.
    if (!input(i).source) continue;
    const std::shared_ptr<Sequence> sequence = linkedSequence(i);
    h = hashMixHash(h, sequence ? identity(*sequence) : 0);
  }
  return h;
}

LinkedInputs NodeDSOStacker::linkedInputs() const {
  std::array<std::shared_ptr<Sequence>, kStackerInputs> linked;
  for (int i = 0; i < kStackerInputs; ++i) {
    if (input(i).source) linked[size_t(i)] = linkedSequence(i);
  }
  return LinkedInputs(std::move(linked));
}

LinkedInputs NodeDSOStacker::windowInputs() const {
  LinkedInputs inputs = linkedInputs();
  inputs.leaveContents();
  return inputs;
}

std::string NodeDSOStacker::serChangedText(const std::string& path) {
  return std::filesystem::path(path).filename().string() + " changed since it was opened: open it again";
}

void NodeDSOStacker::adoptInputs() {
  std::shared_ptr<Sequence> lights = input(0).source ? linkedSequence(0) : nullptr;
  std::shared_ptr<Sequence> flats = input(1).source ? linkedSequence(1) : nullptr;
  std::shared_ptr<Sequence> darks = input(2).source ? linkedSequence(2) : nullptr;
  bool ready = false;
  uint64_t flatsHash = 0, darksHash = 0;
  {
    const std::lock_guard lock(mutex_);
    ready = calibrationReady_;
    flatsHash = flatsHash_;
    darksHash = darksHash_;
  }
  const auto recorded = [](const std::shared_ptr<Sequence>& frames, uint64_t hash) {
    // A missing sequence matches only a recorded hash of 0; a present one is compared by
    // recordedIdentityOf.
    return frames ? recordedIdentityOf(*frames, hash) : hash == 0;
  };
  if (ready && recorded(flats, flatsHash) && recorded(darks, darksHash)) {
    // Recorded as they are now, though a cache written before held their paths.
    const std::lock_guard lock(mutex_);
    // The hashes are rewritten to the identities as they are now, so later comparisons use the
    // current form.
    flatsHash_ = flats ? flats->identity() : 0;
    darksHash_ = darks ? darks->identity() : 0;
  } else if (ready) {
    // Masters made from other flats or darks are dropped; when none are ready nothing is dropped.
    dropCalibration();
  }
  lights_ = std::move(lights);
  flats_ = std::move(flats);
  darks_ = std::move(darks);
}

int NodeDSOStacker::openingPhase(int phase) const {
  {
    const std::lock_guard lock(mutex_);
    if (calibrationReady_) return phase;
  }
  // Darks are built before flats: with both linked and no masters ready, the job opens in
  // buildingDark.
  if (darks_ && darks_->count() > 0) return buildingDark;
  if (flats_ && flats_->count() > 0) return buildingFlat;
  return phase;
}

void NodeDSOStacker::tally() {
  referenceIndex_ = register_.referenceIndex();
  frameCount_ = register_.size();
  usableCount_ = 0;
  // Usable frames are the records whose registration succeeded; null records count as unusable.
  for (int i = 0; i < register_.size(); ++i) {
    const FrameRecord* record = register_.record(i);
    if (record && record->state.regOk) ++usableCount_;
  }
}

bool NodeDSOStacker::registeredFramesLackCfa() const {
  // Never true when debayer_ is 0 or nothing is registered; otherwise true at the first usable
  // record without CFA data.
  if (debayer_ == 0 || !registered_) return false;
  for (int i = 0; i < register_.size(); ++i) {
    const FrameRecord* record = register_.record(i);
    if (record && record->state.regOk && !record->cfa) return true;
  }
  return false;
}

bool NodeDSOStacker::integratedCurrent() const {
  // Every field noteStack records must match, so changing the drop size, the debayer mode, the
  // thresholds, the reference or the frame count makes the stack stale.
  return registered_ && integrated_.present && integrated_.frameCount == frameCount_ &&
         integrated_.reference == referenceIndex_ && integrated_.debayer == debayer_ &&
         integrated_.dropSize == dropSize_ && integrated_.thresholds == register_.qualityThresholds();
}

bool NodeDSOStacker::stackFresh() const { return stack_ && integratedCurrent(); }

void NodeDSOStacker::noteStack(float uncovered, ValueScale scale) {
  integrated_.present = static_cast<bool>(stack_);
  integrated_.uncovered = uncovered;
  integrated_.scale = scale;
  // Cleared here because the digest belongs to a written file, which this stack does not have yet.
  integrated_.stackDigest.clear();  // until this stack's file is recorded
  integrated_.age = ResultAge::current;
  {
    const std::lock_guard lock(mutex_);
    integrated_.frameCount = frameCount_;
    integrated_.reference = referenceIndex_;
    integrated_.debayer = debayer_;
    integrated_.dropSize = dropSize_;
  }
  integrated_.thresholds = qualityThresholds();
  // A new generation gives the published stack frame a new hash in publishStack.
  ++stackGeneration_;
}

// Called with the node mutex held, as clearRegistration does.
void NodeDSOStacker::resetRegistrationState() {
  register_.reset(0);
  fileAstrometry_.clear();
  lightPaths_.clear();
  registeredFrom_ = MadeFrom{};
  registered_ = false;
  registeredHash_ = 0;
  keptHash_ = 0;
  registerFailure_.clear();
  frameCount_ = 0;
  usableCount_ = 0;
  referenceIndex_ = -1;
}

void NodeDSOStacker::clearRegistration() {
  {
    const std::lock_guard lock(mutex_);
    resetRegistrationState();
  }
  lights_.reset();
  checkedInputs_ = {};
  // The cached registration is removed as well, so it is not loaded again; the stack made from it
  // goes with it.
  removeCacheFile(cachePath("registration.bson"));
  dropStack();
}

void NodeDSOStacker::resetIntegrated() { integrated_ = Integrated{}; }

void NodeDSOStacker::dropStack() {
  stack_.reset();
  stackAstrometry_ = FrameAstrometry{};
  resetIntegrated();
  // The generation still advances, so consumers see the empty stack as a new frame.
  ++stackGeneration_;
  removeCacheFile(cachePath("stack.fit"));
}

int NodeDSOStacker::phase() const {
  const std::lock_guard lock(mutex_);
  return phase_;
}

int NodeDSOStacker::phaseDone() const {
  const std::lock_guard lock(mutex_);
  return done_;
}

bool NodeDSOStacker::registered() const {
  const std::lock_guard lock(mutex_);
  return registered_;
}

std::string NodeDSOStacker::registerFailure() const {
  // The failure shows only while the inputs are the ones it failed on; relinking anything hides
  // it.
  const uint64_t h = inputsHash();
  const std::lock_guard lock(mutex_);
  return !registered_ && registerFailureHash_ == h ? registerFailure_ : std::string();
}

int NodeDSOStacker::frameCount() const {
  const std::lock_guard lock(mutex_);
  return frameCount_;
}

int NodeDSOStacker::usableCount() const {
  const std::lock_guard lock(mutex_);
  return usableCount_;
}

int NodeDSOStacker::referenceIndex() const {
  const std::lock_guard lock(mutex_);
  return referenceIndex_;
}

bool NodeDSOStacker::calibrationReady() const {
  const std::lock_guard lock(mutex_);
  return calibrationReady_;
}

uint64_t NodeDSOStacker::registeredInputsHash() const {
  const std::lock_guard lock(mutex_);
  return registeredHash_;
}

std::string NodeDSOStacker::viewportStatus() const {
  // Indexed by phase_, one text per Phase value from idle (0) to checking (8).
  static const char* const kTexts[] = {"",           "Building dark", "Building flat", "Detecting stars",
                                       "Matching stars", "Integrating", "Integrating",  "Integrating",
                                       "Checking files"};
  const bool pending = operationPending();
  const uint64_t h = inputsHash();
  const std::lock_guard lock(mutex_);
  // Checks run in order: a queued operation, cancelling, a job phase, the strip's read failure, a
  // refusal, a registration failure, missing CFA data, then coverage.
  if (pending && phase_ == idle) return "Waiting";
  if (cancelling_ && phase_ != idle) return "Cancelling";
  if (phase_ >= buildingDark && phase_ <= checking) return kTexts[phase_];
  if (framesShown_ && !stripFailure_.empty()) return stripFailure_;
  if (!refusal_.empty() && refusalHash_ == h) return refusal_;
  if (!registered_ && !registerFailure_.empty() && registerFailureHash_ == h) {
    return "Register failed: " + registerFailure_;
  }
  if (registered_ && registeredFramesLackCfa()) return "Drizzle requires CFA frames";
  if (registered_ && stackFresh()) {
    if (!largelyUncovered(integrated_.uncovered)) return {};
    // For example, uncovered 0.237 rounds to "No frame covers 24% of the stack".
    return "No frame covers " + std::to_string(std::lround(100 * integrated_.uncovered)) + "% of the stack";
  }
  return registered_ ? "Integrate" : "Register";
}

bool NodeDSOStacker::viewportBusy() const {
  const bool pending = operationPending();
  const std::lock_guard lock(mutex_);
  if (pending && phase_ == idle) return true;
  // A cancel that has already reached idle no longer counts as busy.
  if (cancelling_) return phase_ != idle;
  return phase_ >= buildingDark && phase_ <= checking;
}

void NodeDSOStacker::evaluate() {
  // Inputs opened again, or elsewhere, under the same names, sizes and times, or other
  // inputs, whose first changed file the log names.
  LinkedInputs now = windowInputs();
  if (checkRegisteredInputs("registration dropped", now, false)) {
    const uint64_t h = inputsHash();
    const std::shared_ptr<Sequence> lights = input(0).source ? linkedSequence(0) : nullptr;
    bool stale = false;
    {
      const std::lock_guard lock(mutex_);
      // Lights that are unlinked, or a source whose files would not open, keep the
      // stored work: only another non-empty light sequence replaces it, and one whose
      // files could not all be loaded at the last look tells nothing yet.
      const bool kept = keptHash_ != 0 && keptHash_ == h;
      // For example, idle with registeredHash_ 5, h 9, no kept hash and a non-empty light sequence
      // is stale; unlinked or empty lights never are.
      stale = phase_ == idle && registeredHash_ != 0 && registeredHash_ != h && !kept && lights && lights->count() > 0;
    }
    // A registration from an older cache spelling may take the new hash; only when it cannot is
    // everything cleared.
    if (stale && !adoptSpelledRegistration(h)) clearRegistration();
  }
  publishStack();
  followStrip();
}

void NodeDSOStacker::publishStack() {
  Port& stackPort = output(0);
  Frame frame;
  if (stack_) {
    // The frame's hash follows stackGeneration_, so each new or dropped stack is a distinct frame;
    // without a stack the port gets an empty frame.
    frame.hash = stackGeneration_;
    frame.image = stack_;
    frame.domain = ImageDomain::linear;
    frame.scale = integrated_.scale;
    frame.provenance = FrameProvenance::stack;
    frame.name = "Stack";
    frame.astrometry = stackAstrometry_;
  }
  stackPort.frame = std::move(frame);
  stackPort.domains = ImageDomain::linear;

  bool ready = false;
  uint64_t generation = 0;
  int phase = idle;
  {
    const std::lock_guard lock(mutex_);
    ready = calibrationReady_;
    generation = calibrationGeneration_;
    phase = phase_;
  }
  Frame flat, dark;
  if (ready) {
    const FrameCalibration::Cache cache = calibration_->cache();
    if (cache.hasDark || cache.hasFlat) {
      // Masters are only loaded onto the GPU while no job runs; a failure is logged and leaves
      // both master outputs empty.
      if (!calibration_->resident() && phase == idle) {
        try {
          gpuService_.runSync([this] { calibration_->ensureResident(); });
        } catch (const std::exception& e) {
          log_file::global().warning("[stacker] calibration masters unavailable: %s", e.what());
        }
      }
      if (calibration_->resident()) {
        if (ImageRef image = calibration_->flatImage()) {
          // Flats get odd hashes and darks even ones, so they never collide: generation 3 gives 7
          // and 8, generation 4 gives 9 and 10.
          flat.hash = 2 * generation + 1;
          flat.image = std::move(image);
          flat.domain = ImageDomain::linear;
          // Masters are shown on the scale of the lights they calibrate.
          flat.scale = cache.layout.scale;
        }
        if (ImageRef image = calibration_->darkImage()) {
          dark.hash = 2 * generation + 2;
          dark.image = std::move(image);
          dark.domain = ImageDomain::linear;
          dark.scale = cache.layout.scale;
        }
      }
    }
  }
  output(1).frame = std::move(flat);
  output(1).domains = ImageDomain::linear;
  output(2).frame = std::move(dark);
  output(2).domains = ImageDomain::linear;
}

// Thread rules.

uint64_t NodeDSOStacker::beginJob() {
  // The previous job's flag is raised so it stops, and it gets a fresh one of its own.
  if (cancel_) cancel_->store(true);
  const uint64_t id = ++jobCounter_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  return id;
}

void NodeDSOStacker::onMain(uint64_t jobId, std::function<void()> fn) {
  // The lambda holds its own reference to the gate, so it can still read alive after the node is
  // destroyed.
  mainQueue_.post([this, gate = gate_, jobId, fn = std::move(fn)] {
    if (gate->alive && jobCounter_.load() == jobId) fn();
  });
}

void NodeDSOStacker::showProgress(uint64_t jobId) {
  // The empty callback only wakes the UI thread so the card redraws with the current progress.
  onMain(jobId, [] {});
}

void NodeDSOStacker::postBackground(std::function<void()> fn) {
  {
    const std::lock_guard lock(pendingMutex_);
    // Counted before posting so the destructor's wait sees the task; when the queue is not running
    // the count is undone at once and fn never runs.
    ++pending_;
  }
  if (!backgroundQueue_.running()) {
    finishBackground();
    return;
  }
  backgroundQueue_.post([this, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      log_file::global().error("[stacker] background job failed: %s", e.what());
    } catch (...) {
      log_file::global().error("[stacker] background job failed");
    }
    // Reached after a throw too, so pending_ always returns to zero.
    finishBackground();
  });
}

void NodeDSOStacker::finishBackground() {
  // Notify under the lock: the destructor waits on this condition variable and may
  // destroy it as soon as it sees no job pending.
  const std::lock_guard lock(pendingMutex_);
  --pending_;
  pendingWake_.notify_all();
}

bool NodeDSOStacker::jobAlive(uint64_t jobId, const std::shared_ptr<std::atomic<bool>>& cancel) const {
  // A job is dead once its flag is raised or a newer job id was taken.
  return !(cancel && cancel->load()) && jobCounter_.load() == jobId;
}

void NodeDSOStacker::settleIdle() {
  {
    const std::lock_guard lock(mutex_);
    phase_ = idle;
    done_ = 0;
    cancelling_ = false;
    currentJob_ = 0;
  }
  cancel_.reset();
  // A frame chosen in the strip while the job could not load it.
  loadShownFrame();
  // The cache folder moved while the job ran: what the node holds goes there now, and
  // into every folder it was given meanwhile.
  if (!foldersBehind_.empty()) {
    // The list is taken out first; cacheReady fills the current folder and the loop skips it.
    const std::vector<std::string> left = std::exchange(foldersBehind_, {});
    cacheReady();
    for (const std::string& folder : left) {
      if (folder != cacheDirectory()) fillLeftFolder(folder);
    }
  }
}

void NodeDSOStacker::requestCancel() {
  {
    const std::lock_guard lock(mutex_);
    if (phase_ == idle || cancelling_) return;
    cancelling_ = true;
  }
  // Unlike abortOperation the job id stays, so the cancelled job's own ending still reaches the UI
  // thread through onMain.
  if (cancel_) cancel_->store(true);
}

void NodeDSOStacker::abortOperation() {
  if (cancel_) cancel_->store(true);
  // Advancing the counter makes every result the running job posts to the UI thread a no-op.
  ++jobCounter_;
}

void NodeDSOStacker::cancelJobAndWait() {
  abortOperation();
  // A job's batch may keep it for seconds: the window's thread reads its events meanwhile.
  std::unique_lock lock(pendingMutex_);
  // Waiting through the context keeps the window's events served while a job's batch finishes.
  context_.awaitServing(pendingWake_, lock, [this] { return pending_ == 0; });
}

}  // namespace kelvo
