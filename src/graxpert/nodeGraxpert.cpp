/*
 * Runs a GraXpert model over the linked linear image only after Apply, and otherwise passes the
 * input through or republishes a result already held or stored on disk. For each input hash,
 * evaluate chooses between passing through, publishing the held result, loading the cached record
 * and, after Apply, computing. launch packs an Order and posts it to NodeJob, and runJob does the
 * work on the background queue. The closure it returns calls finish, which applies the Outcome
 * only while its generation is still current. The probe fields remember what the record for one
 * input hash holds, so the disk is read once per input, and the output carries resultHash()
 * without pixels until materialize fills them from result_.
 */
#include "graxpert/nodeGraxpert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "astrometry/frameAstrometry.h"
#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "common/threadQueue.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "graxpert/gxCacheRecord.h"
#include "nodes/jobCacheFolder.h"
#include "nodes/operationQueue.h"
#include "nodes/processingCard.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/operationButton.h"
#include "ui/controls/slider.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// Only differences matter: a compute's elapsed time is steadySeconds() at its end minus
// order.start.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* jobName(NodeGraxpert::CacheJob kind) {
  switch (kind) {
    case NodeGraxpert::CacheJob::probe: return "probe";
    case NodeGraxpert::CacheJob::load: return "load";
    case NodeGraxpert::CacheJob::compute: return "compute";
  }
  return "?";
}

// Any filesystem error reads as "not a file" instead of throwing.
bool regularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

NodeGraxpert::NodeGraxpert(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu)
    : context_(context),
      gpu_(gpu),
      mainQueue_(mainQueue),
      backgroundQueue_(backgroundQueue),
      job_(*this, mainQueue, backgroundQueue) {
  addInput(PortKind::image, "image", ImageDomain::linear, -1);
  addOutput(PortKind::image, "image", ImageDomain::linear, -1);
}

// The job is shut down before any member goes, so a job still on the background queue ends before
// the node's state is destroyed.
NodeGraxpert::~NodeGraxpert() {
  job_.shutdown();
  running_ = false;
}

// ---------------------------------------------------------------------------------
// What the node holds

const Frame& NodeGraxpert::linkedFrame() const {
  const Port& in = input(0);
  return in.source ? in.source->frame : in.frame;
}

uint64_t NodeGraxpert::resultHash() const { return gxResultHash(resultInput_, resultSettings_); }

bool NodeGraxpert::resultHeld() const {
  // A resultInput_ of 0 stands for no input; the held result counts only for the input hash now
  // linked and only while it has pixels.
  return resultKept_ && resultInput_ != 0 && linkedFrame().hash == resultInput_ && !result_.empty();
}

bool NodeGraxpert::resultFresh() const { return resultHeld() && sameSettings(resultSettings_, writeSettings()); }

bool NodeGraxpert::cachedSettingsMatch() const {
  // True when the probed record belongs to the linked input and was made with the current
  // settings, so Apply can load it instead of computing.
  return recordValid_ && linkedFrame().hash == recordHash_ && sameSettings(recordSettings_, writeSettings());
}

bool NodeGraxpert::cacheFilePresent() const {
  return !cacheDirectory().empty() && regularFile(fs::path(cacheDirectory()) / "result.bson");
}

// While the output carries the held result's hash, its pixels come from result_ through
// materialize rather than from a stored image.
bool NodeGraxpert::transientOutput() const { return resultKept_ && output(0).frame.hash == resultHash(); }

void NodeGraxpert::materialize(int /*output*/, Frame& frame) {
  // Fills the image once and only for the held result's hash; a passed-through output already has
  // its image, and during a pending load resultKept_ is still false.
  if (frame.image || !resultKept_ || frame.hash != resultHash() || result_.empty()) return;
  frame.image = result_.checkout(context_.images());
}

void NodeGraxpert::touch() {
  parametersDirty = true;
}

void NodeGraxpert::setNumber(float& setting, float value, float high) {
  // NaN or infinity becomes 0. For example, 1.7 with high 1 stores 1, and a second 1.7 then finds
  // the setting unchanged and does not touch.
  const float clamped = std::isfinite(value) ? std::clamp(value, 0.0f, high) : 0.0f;
  if (clamped == setting) return;
  setting = clamped;
  touch();
}

void NodeGraxpert::addSlider(ui::View& body, const char* label, const char* suffix, float high, const float& setting,
                             std::function<void(float)> set) {
  ui::Slider& slider = body.add<ui::Slider>();
  slider.label = label;
  slider.suffix = suffix;
  slider.min = 0;
  slider.max = high;
  slider.decimals = 2;
  // The setting is captured by reference and read on every query, so it must outlive the slider.
  slider.bind([&setting] { return setting; }, std::move(set));
  slider.value = setting;
  slider.onPress = [this] { holdUpstream = true; };
  slider.onRelease = [this] { holdUpstream = false; };
}

void NodeGraxpert::readbackImage(Image& image, std::vector<float>& pixels) const {
  // Room for width*height*4 floats is reserved first; runSync blocks this background thread until
  // the GPU thread has read the image.
  reserveLarge(pixels, static_cast<size_t>(image.width()) * image.height() * 4);
  gpu_.runSync([&] { image.readback(pixels); });
}

// ---------------------------------------------------------------------------------
// Outputs

void NodeGraxpert::pass(const Frame& input) {
  if (input.hash == 0) {
    clearOutput();
    return;
  }
  Port& out = output(0);
  // When the output already is this same input as linear, the port is left untouched.
  if (out.frame.hash == input.hash && out.frame.image.image() == input.image.image() &&
      out.frame.domain == ImageDomain::linear)
    return;
  out.frame = input;
  out.frame.domain = ImageDomain::linear;
  out.domains = ImageDomain::linear;
}

void NodeGraxpert::publishResult(const Frame& input) {
  Port& out = output(0);
  const uint64_t hash = resultHash();
  if (out.frame.hash == hash && out.frame.domain == ImageDomain::linear) return;
  // The output keeps the input frame's other fields, drops the image and takes the result hash.
  // After recallCache this hash is published before the load has finished, and materialize
  // supplies the pixels only once finish sets resultKept_.
  out.frame = input;
  out.frame.image.reset();
  out.frame.hash = hash;
  out.frame.domain = ImageDomain::linear;
  out.domains = ImageDomain::linear;
}

void NodeGraxpert::clearOutput() {
  Port& out = output(0);
  out.frame = Frame();
  out.domains = ImageDomain::either;
}

void NodeGraxpert::dropHeld() {
  result_.clear();
  resultKept_ = false;
  resultInput_ = 0;
  resultSettings_ = json::value();
}

void NodeGraxpert::clearProbe() {
  recordHash_ = 0;
  noRecord_ = false;
  recordValid_ = false;
  cachedWidth_ = 0;
  cachedHeight_ = 0;
  recordSettings_ = json::value();
}

void NodeGraxpert::stopJob() {
  job_.stop();
  running_ = false;
  computing_ = false;
}

void NodeGraxpert::cancelRunning() {
  if (running_ || operationPending()) cancel();
}

// ---------------------------------------------------------------------------------
// Evaluation

bool NodeGraxpert::recallCache(const Frame& input) {
  // Reads the disk only when the input's hash differs from the one last probed. A record counts
  // only when readCacheMeta returns 2 for this hash and result version and its settings match the
  // current ones. On success resultInput_ and resultSettings_ are set ahead of the load, so
  // resultHash() already names the coming result.
  const json::value current = writeSettings();
  if (recordHash_ == input.hash) {
    // For the same input as the last probe, the remembered answer is reused. A width under 2 means
    // the probe found nothing usable.
    if (!recordValid_ || cachedWidth_ < 2 || !sameSettings(recordSettings_, current)) return false;
    resultInput_ = input.hash;
    resultSettings_ = recordSettings_;
    return true;
  }
  // The probe is reset before the disk read, so a miss is remembered as "no record" for this hash
  // and the next evaluation does not read again.
  recordHash_ = input.hash;
  noRecord_ = true;
  recordValid_ = false;
  cachedWidth_ = cachedHeight_ = 0;
  if (!cacheFilePresent()) {
    log_file::global().message("[graxpert] %s no cache", typeName());
    return false;
  }
  int width = input.image ? input.image->width() : 0;
  int height = input.image ? input.image->height() : 0;
  json::value stored;
  std::string why;
  if (readCacheMeta(cacheDirectory(), gxHashText(input.hash), gxResultVersion(modelId()), width, height, stored,
                    why) != 2) {
    if (!why.empty()) log_file::global().message("[graxpert] %s cache miss: %s", typeName(), why.c_str());
    return false;
  }
  // The sizes readCacheMeta leaves in width and height become the probed size, which a load
  // launched without pixels uses.
  recordValid_ = true;
  recordSettings_ = stored;
  cachedWidth_ = width;
  cachedHeight_ = height;
  // A record made with other settings stays valid and remembered, so cachedSettingsMatch turns
  // true if the settings are set back to it.
  noRecord_ = !sameSettings(stored, current);
  if (noRecord_) return false;
  resultInput_ = input.hash;
  resultSettings_ = recordSettings_;
  return true;
}

void NodeGraxpert::evaluate() {
  // applyRequested_ is consumed here, so one Apply launches at most one job even when evaluation
  // repeats.
  const bool apply = std::exchange(applyRequested_, false);
  const bool present = gxModelPresence(modelId()).get();
  const Frame& in = input(0).frame;
  if (in.hash != lastInputHash_) errorText_.clear();

  // When the node is off, its model is absent or it has no runtime, the input goes through
  // unchanged and any running job or queued Apply is cancelled.
  if (!enabled || !present || !runnable()) {
    cancelRunning();
    pass(in);
    lastInputHash_ = in.hash;
    return;
  }
  // With no input, everything known about the previous input is dropped.
  if (in.hash == 0) {
    cancelRunning();
    clearOutput();
    dropHeld();
    clearProbe();
    errorText_.clear();
    lastInputHash_ = 0;
    return;
  }

  // A job, held result or probe made for another input hash is stale once the input changes.
  if (running_ && pendingHash_ != in.hash) stopJob();
  if (resultKept_ && resultInput_ != in.hash) dropHeld();
  if (recordHash_ != 0 && recordHash_ != in.hash) clearProbe();

  // A load already on its way is as good as a new one; a compute is started over.
  const bool loading = running_ && !computing_;
  if (apply && !loading) {
    if (running_) stopJob();
    // A compute is launched only when the held result is not fresh, and a record with matching
    // settings is loaded instead. Inside startApply the operation's ticket is held for the new
    // generation, so the operation stays open until that job finishes.
    if (!resultFresh() && launch(in, cachedSettingsMatch() ? CacheJob::load : CacheJob::compute)) {
      if (inStart_) job_.holdTicket(job_.generation());
      lastInputHash_ = in.hash;
      return;
    }
  }

  // Without Apply nothing is computed: the node shows the held result, or a cached record (loaded
  // in the background, with its hash published at once), or the input itself.
  if (!running_) {
    if (resultHeld()) {
      publishResult(in);
    } else if (recallCache(in)) {
      // If the load cannot be launched, launch has marked this hash as having no record, and the
      // input is shown.
      if (launch(in, CacheJob::load))
        publishResult(in);
      else
        pass(in);
    } else {
      pass(in);
    }
  }
  lastInputHash_ = in.hash;
}

void NodeGraxpert::portsChanged() {
  // A change of the linked frame cancels a job made for another input.
  if (running_ && pendingHash_ != linkedFrame().hash) cancel();
}

// ---------------------------------------------------------------------------------
// Jobs

bool NodeGraxpert::launch(const Frame& input, CacheJob kind) {
  // A compute needs the input's pixels materialized. A load may start without them and take its
  // size from the probed record.
  Image* image = kind == CacheJob::compute ? inputImage(0) : input.image.image();
  if (kind == CacheJob::compute && !image) return false;
  const int width = image ? image->width() : cachedWidth_;
  const int height = image ? image->height() : cachedHeight_;
  // An image under 2 pixels on a side (for example 1x500) gives an error, and its hash is marked
  // as having no record, so recallCache does not try it again.
  if (width < 2 || height < 2) {
    errorText_ = "GraXpert image is too small";
    recordHash_ = input.hash;
    noRecord_ = true;
    recordValid_ = false;
    return false;
  }

  // Any earlier job is stopped, and job_.begin() starts a new generation; finish drops the
  // outcomes of older generations.
  stopJob();
  Order order;
  order.kind = kind;
  if (kind == CacheJob::compute) order.run = makeRun();
  order.settings = writeSettings();
  order.folder = cacheDirectory();
  order.image = kind == CacheJob::compute ? this->input(0).frame.image : input.image;
  order.width = width;
  order.height = height;
  order.hash = input.hash;
  order.results = gxResultVersion(modelId());
  // Only a compute is timed; -1 marks a load.
  order.start = kind == CacheJob::compute ? steadySeconds() : -1;
  order.generation = job_.begin();

  running_ = true;
  computing_ = kind == CacheJob::compute;
  progress_ = -1;
  pendingHash_ = input.hash;
  errorText_.clear();
  log_file::global().message("[graxpert] %s %s %dx%d", typeName(), jobName(kind), width, height);

  // runJob runs off this thread and returns a closure carrying the generation, hash, kind, launch
  // settings and the shared outcome, which calls finish.
  const bool posted = job_.post([this, order = std::move(order)](const std::atomic<bool>& cancel) mutable {
    auto outcome = std::make_shared<Outcome>();
    runJob(order, cancel, *outcome);
    return [this, generation = order.generation, hash = order.hash, kind = order.kind,
            settings = std::move(order.settings), outcome] { finish(generation, hash, kind, settings, *outcome); };
  });
  if (posted) return true;

  // The queue refused the job: the node goes back to idle with an error, and the hash is marked as
  // having no record.
  running_ = false;
  computing_ = false;
  errorText_ = "GraXpert queue is stopped";
  recordHash_ = input.hash;
  noRecord_ = true;
  recordValid_ = false;
  return false;
}

void NodeGraxpert::runJob(Order& order, const std::atomic<bool>& cancel, Outcome& outcome) {
  // Even a compute reads the record first: when one for this hash, result version and settings
  // exists, it is loaded instead of running the model. A load that finds no matching record ends
  // with no image and the reason in missText. Every failure, cancellation included, ends as a
  // message in outcome.error.
  try {
    if (order.kind == CacheJob::compute && !order.run) throw error_t("GraXpert run is empty");
    if (cancel.load()) throw error_t("cancelled");

    const fs::path folder = order.folder;
    if (!order.folder.empty()) {
      int width = order.width, height = order.height;
      json::value stored;
      std::string why;
      const int found = readCacheMeta(folder, gxHashText(order.hash), order.results, width, height, stored, why);
      if (found == 2 && sameSettings(stored, order.settings)) {
        bool loaded = false;
        gpu_.runSync([&] {
          loaded = outcome.image.load(context_, (folder / "image.fit").string(), width, height, 1);
        });
        // The load runs on the GPU thread; a false result is reported as a size mismatch.
        if (!loaded) throw error_t("cached GraXpert output size does not match input");
        outcome.recordValid = true;
        outcome.settings = stored;
        order.image.reset();
        return;
      }
      // A record made with other settings is still returned as valid, together with its settings,
      // so finish remembers it.
      if (found == 2) {
        outcome.missText = "settings now [" + settingsText(order.settings) + "] cache [" + settingsText(stored) + "]";
        outcome.recordValid = true;
        outcome.noRecord = false;
        outcome.settings = stored;
      } else {
        outcome.missText = why;
        outcome.noRecord = true;
      }
    } else {
      outcome.missText = "cache not stored";
      outcome.noRecord = true;
    }
    if (order.kind != CacheJob::compute) {
      order.image.reset();
      return;
    }

    if (cancel.load()) throw error_t("cancelled");
    int reported = -1;
    const uint64_t generation = order.generation;
    // Progress is posted only when the whole percent rises. For example, 0.123 and then 0.125 both
    // give 12, so the second is dropped. NaN and negative values are ignored, and values over 1
    // are clipped.
    const auto progress = [&](float fraction) {
      if (!(fraction >= 0)) return;
      if (fraction > 1) fraction = 1;
      const int percent = static_cast<int>(fraction * 100);
      if (percent <= reported) return;
      reported = percent;
      job_.postMain([this, generation, fraction] {
        // A report that arrives after the job was replaced or ended is ignored.
        if (!job_.current(generation) || !running_) return;
        progress_ = fraction;
      });
    };
    std::vector<float> pixels;
    order.run(order.image, pixels, cancel, progress);
    order.image.reset();
    if (cancel.load()) throw error_t("cancelled");
    // The run must give exactly width*height*4 floats.
    if (pixels.size() != static_cast<size_t>(order.width) * order.height * 4 || pixels.empty())
      throw error_t("GraXpert output is not rgba");
    outcome.image.assign(order.width, order.height, std::move(pixels));
    outcome.computed = true;
    outcome.settings = order.settings;
    // The stored record is handed to the job's cache folder, so cacheReady can carry it if the
    // node's folder has moved.
    if (!order.folder.empty() && storeRecord(order, outcome))
      job_.cacheFolder().carry(order.folder, gxCacheRecord(), "graxpert");
  } catch (const std::exception& e) {
    outcome.error = e.what();
  } catch (...) {
    outcome.error = "GraXpert failed";
  }
  // The input image reference is released on every path before the job ends.
  order.image.reset();
  if (order.kind == CacheJob::compute) outcome.elapsed = steadySeconds() - order.start;
}

bool NodeGraxpert::storeRecord(const Order& order, Outcome& outcome) const {
  const fs::path folder = order.folder;
  std::error_code error;
  try {
    // A link in the node folder's place is replaced, never written through.
    fs::create_directories(folder.parent_path().parent_path(), error);
    if (!makeNodeFolder(folder.string())) throw error_t("cannot create GraXpert cache");
    // The description first: the image written next is not the one it describes.
    fs::remove(folder / "result.bson", error);
    if (error) throw error_t("cannot replace GraXpert cache metadata");
    outcome.image.save((folder / "image.fit").string(), FrameAstrometry());
    // cacheFilePresent looks for result.bson, so the record appears only once this last write
    // succeeds.
    writeCacheMeta(folder, order.hash, order.results, order.width, order.height, order.settings);
    outcome.recordValid = true;
    log_file::global().message("[graxpert] cache saved %s", order.folder.c_str());
    return true;
  } catch (const std::exception& e) {
    log_file::global().warning("[graxpert] cache not saved: %s", e.what());
    // An image without its description is no record.
    fs::remove(folder / "image.fit", error);
    return false;
  }
}

void NodeGraxpert::finish(uint64_t generation, uint64_t hash, CacheJob kind, const json::value& launchSettings,
                          Outcome& outcome) {
  // The ticket is released before the generation check, so a job that was replaced still releases
  // the operation ticket it held.
  if (job_.releaseTicket(generation)) {
    parametersDirty = true;
  }
  // Outcomes of a job replaced by a newer generation are dropped here.
  if (!job_.current(generation)) return;
  running_ = false;
  computing_ = false;
  job_.ended();
  const Frame& in = input(0).frame;

  if (outcome.error.empty()) {
    recordHash_ = hash;
    recordValid_ = outcome.recordValid;
    noRecord_ = outcome.noRecord;
    if (recordValid_) recordSettings_ = outcome.settings;
    // A result is kept only for the input still linked. A loaded result is kept only if the
    // settings did not change during the load, while a computed one is kept and then shows Apply*
    // if they did.
    const bool keep = hash == in.hash && !outcome.image.empty() &&
                      (outcome.computed || sameSettings(launchSettings, writeSettings()));
    if (!outcome.missText.empty())
      log_file::global().message("[graxpert] %s cache miss: %s", typeName(), outcome.missText.c_str());
    if (!keep) {
      if (!outcome.image.empty()) log_file::global().message("[graxpert] %s result not kept", typeName());
      // The output may carry the hash of a result that will not come: show the input.
      pass(in);
      parametersDirty = true;
      return;
    }
    result_ = std::move(outcome.image);
    resultKept_ = true;
    resultInput_ = hash;
    // A computed result is labelled with the settings it ran with, and a loaded one with the
    // settings stored in its record.
    resultSettings_ = outcome.computed ? launchSettings : outcome.settings;
    errorText_.clear();
    publishResult(in);
    const char* what = outcome.computed ? "ready" : "restored cache";
    if (kind == CacheJob::compute && outcome.elapsed >= 0)
      log_file::global().message("[graxpert] %s %s in %.1fs", what, typeName(), outcome.elapsed);
    else
      log_file::global().message("[graxpert] %s %s", what, typeName());
    parametersDirty = true;
    return;
  }

  // A cancelled load marks this hash as having no record, so evaluation does not restart it at
  // once; a cancelled compute leaves the probe as it was.
  if (outcome.error == "cancelled") {
    if (kind != CacheJob::compute) {
      recordHash_ = hash;
      noRecord_ = true;
      recordValid_ = false;
    }
  } else {
    if (kind == CacheJob::compute && outcome.elapsed >= 0)
      log_file::global().message("[graxpert] %s failed in %.1fs: %s", typeName(), outcome.elapsed,
                                 outcome.error.c_str());
    else
      log_file::global().message("[graxpert] %s failed: %s", typeName(), outcome.error.c_str());
    // A failure shows its message and stops further cache lookups for this hash.
    errorText_ = outcome.error;
    recordHash_ = hash;
    noRecord_ = true;
    recordValid_ = false;
  }
  // The output goes back to the input if it is still the same one; otherwise it is cleared.
  if (hash == in.hash)
    pass(in);
  else
    clearOutput();
  parametersDirty = true;
}

void NodeGraxpert::abortOperation() {
  if (running_ && computing_) {
    // Aborting a compute marks its input as having no record, so the next evaluation passes the
    // input through instead of probing the cache again.
    recordHash_ = pendingHash_;
    noRecord_ = true;
    recordValid_ = false;
  }
  stopJob();
  applyRequested_ = false;
}

// ---------------------------------------------------------------------------------
// Apply and the card

void NodeGraxpert::requestApply() {
  // The request is ignored while a job runs, while an operation is already queued or while the
  // node is off.
  if (running_ || operationPending() || !enabled) return;
  enqueueOperation([this] { startApply(); }, [] {});
}

void NodeGraxpert::startApply() {
  // inStart_ lets an evaluation that runs within request() hold the operation ticket for the job
  // it launches. When no ticket is held afterwards, no job holds the operation and it is finished
  // at once.
  inStart_ = true;
  errorText_.clear();
  applyRequested_ = true;
  if (request) request();
  if (job_.ticket() == 0) finishOperation();
  inStart_ = false;
}

void NodeGraxpert::buildView(ui::View& box) {
  ui::NodeCard& card = addProcessingCard(*this, box);
  card.onToggle = [this](bool on) {
    adjusting = true;
    setEnabled(on);
    adjusting = false;
  };
  buildControls(*card.body);
  ui::OperationButton& button = card.body->add<ui::OperationButton>();
  button.onAction = [this] { requestApply(); };
  button.onCancel = [this] { cancel(); };
  button.stateOf = [this] { return buttonState(); };
  button.hiddenOf = [this] { return !enabled; };
  // The button is tracked through a ViewRef, so button() reads null once the view tree destroys
  // it.
  button_ = ui::ViewRef(&button);
}

void NodeGraxpert::releaseView() { button_.reset(); }

ui::OperationButton* NodeGraxpert::button() const { return static_cast<ui::OperationButton*>(button_.get()); }

ui::OperationState NodeGraxpert::buttonState() const {
  using State = ui::OperationState;
  const OperationQueue* queue = operationQueue();
  // Queued means waiting in the operation queue while another operation is active.
  const bool queued = queue && queue->pending(this) && queue->active() != this;
  const uint64_t ticket = job_.ticket();
  // "Cancelling" is shown while the ticket is still held but the job no longer runs.
  if (ticket != 0 && !running_) return State::cancelling("Cancelling", -1);
  if (ticket != 0 || (running_ && !queued)) return State::running("Running", progress_);
  if (queued) return State::running("Waiting", -1);
  if (linkedFrame().hash != 0 && gxModelPresence(modelId()).get() && runnable()) {
    const bool fresh = resultFresh();
    // The label is "Apply*" when no fresh result is held.
    return State::idle(fresh ? "Apply" : "Apply*", true, !fresh, errorText_);
  }
  return State::idle("Apply", false, false, errorText_);
}

std::string NodeGraxpert::viewportStatus() const {
  if (!enabled) return {};
  if (running_) return "Running";
  if (job_.ticket() != 0) return "Cancelling";
  // "Waiting" is not shown from within startApply, nor when the held result is already fresh.
  if (operationPending() && !inStart_ && !resultFresh()) return "Waiting";
  if (!errorText_.empty()) return errorText_;
  if (linkedFrame().hash != 0) {
    if (!gxModelPresence(modelId()).get()) return "Install GraXpert models";
    if (!runnable()) return pendingStatus();
    if (!resultHeld()) return "Needs Apply";
  }
  return {};
}

void NodeGraxpert::cacheReady() { job_.cacheFolder().move(cacheDirectory()); }

bool NodeGraxpert::viewportBusy() const { return running_ || operationPending(); }

}  // namespace kelvo
