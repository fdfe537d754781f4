/*
 * Runs the external StarNet split for one input and publishes two outputs, starless on output 0
 * and stars on output 1. The split never starts on its own: requestApply queues an operation whose
 * start sets applyRequested_ and asks for an evaluation, and evaluate then starts a compute job.
 * When a cache folder exists, evaluate may instead start a restore job from cached metadata.
 * startSplit posts the job through jobs_ with a fresh generation, and finishSplit acts only on the
 * current generation, keeping the host images, a recorded miss or an error. The outputs carry
 * hashes without images, and materialize checks the image out of the held split only when the
 * graph asks for it.
 */
#include "nodes/starnet/nodeStarNet.h"

#include <stdexcept>
#include <utility>

#include "common/contentHash.h"
#include "common/log.h"
#include "common/threadQueue.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/starnet/starnetFolder.h"
#include "nodes/starnet/starnetJob.h"
#include "nodes/starnet/starnetSplit.h"
#include "starnet/starnetInstall.h"
#include "ui/controls/column.h"
#include "ui/controls/nodeCard.h"
#include "ui/controls/operationButton.h"

namespace kelvo {

namespace {

// Sentinel for the domain fields when no split or miss is held; the header initialises them to the
// same 3.
constexpr int kNoDomain = 3;

int domainOf(const Frame& frame) { return static_cast<int>(frame.domain); }
// Only domains 1 and 2 are ever split, cached or cleared in cacheReady; other domains just show
// the source.
bool splittable(int domain) { return domain == 1 || domain == 2; }

}  // namespace

NodeStarNet::NodeStarNet(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, GpuService& gpu)
    : context_(context), gpu_(gpu), jobs_(*this, mainQueue, backgroundQueue) {
  addInput(PortKind::image, "image", ImageDomain::either, 0);
  addOutput(PortKind::image, "starless", ImageDomain::either, 0);
  addOutput(PortKind::image, "stars", ImageDomain::either, 0);
}

NodeStarNet::~NodeStarNet() {
  // Before anything is freed: the job may still use the GPU service and its images.
  jobs_.shutdown();
  running_ = false;
}

json::value NodeStarNet::writeSettings() const { return json::value(json::type::object); }

void NodeStarNet::readSettings(const json::value& settings) {
  // Nothing is stored, so only the shape of the settings is checked.
  if (settings.get_type() != json::type::object) throw std::runtime_error("StarNet settings must be an object");
}

const Frame& NodeStarNet::linkedFrame() const {
  const Port& in = input(0);
  return in.source ? in.source->frame : in.frame;
}

uint64_t NodeStarNet::outputHash(uint64_t hash, int domain, int output) {
  // Mixes in the domain and then output+1, so each output of a split gets its own hash.
  // materialize recomputes this to match a published frame to the held split.
  const uint64_t h = hashMix(hash, static_cast<uint64_t>(domain));
  return hashMix(h, static_cast<uint64_t>(output + 1));
}

bool NodeStarNet::splitHeld() const {
  // Holding a split needs a hash and two non-empty images of equal size; anything less counts as
  // no split.
  return splitHash_ != 0 && !stars_.empty() && !starless_.empty() && stars_.width() == starless_.width() &&
         stars_.height() == starless_.height();
}

bool NodeStarNet::splitStale() const {
  const Frame& frame = linkedFrame();
  // A switched-off node or a missing input is never stale, so the button and status ask for Apply
  // only when a split could be made.
  if (!enabled || frame.hash == 0) return false;
  return !splitHeld() || splitHash_ != frame.hash || splitDomain_ != domainOf(frame);
}

bool NodeStarNet::knownMiss(const Frame& frame) const {
  // Remembers a cache probe that found nothing, so repeated evaluations of the same input do not
  // read the cache metadata again.
  return missHash_ == frame.hash && missDomain_ == domainOf(frame);
}

void NodeStarNet::evaluate() {
  // exchange consumes the request, so one Apply drives exactly one evaluation.
  const bool apply = std::exchange(applyRequested_, false);
  const bool installed = starnetPresence().get();
  const Frame& in = input(0).frame;
  if (!enabled || !installed) {
    if (running_) cancel();
    // A failed run has no result to pass on.
    if (in.hash != 0 && errorText_.empty()) {
      // Off or not installed, the input goes through unchanged on the starless output. After a
      // failure both outputs stay empty until the switch is turned back on, which clears
      // errorText_.
      pass(in);
    } else {
      clearOutputs();
    }
    return;
  }
  if (in.hash == 0) {
    if (running_) cancel();
    clearOutputs();
    clearSplit();
    errorText_.clear();
    return;
  }
  const int domain = domainOf(in);
  // A job for another input or domain is no longer wanted.
  if (running_ && (pendingHash_ != in.hash || pendingDomain_ != domain)) cancel();
  if (splitHeld() && splitHash_ == in.hash && splitDomain_ == domain) {
    publishSplit(in);
    return;
  }
  // Apply on a running job for this same input restarts it as a compute job.
  if (apply && running_) cancel();
  bool otherBusy = false;
  if (running_) {
    if (pendingHash_ == in.hash && pendingDomain_ == domain) {
      // The job already running is for this input, so the source is shown until it ends.
      showSource(in);
      return;
    }
    // A job for another input still holds the node; outputs are left as they are and nothing new
    // starts.
    otherBusy = true;
  }
  if (apply && !otherBusy && splittable(domain) && in.image) {
    showSource(in);
    startSplit(in, true);
  } else {
    // Without Apply, only a restore is tried: cached metadata for this hash and domain starts a
    // job without the image, and no metadata records a miss.
    if (splittable(domain) && !otherBusy && !knownMiss(in)) {
      int width = in.image ? in.image->width() : 0;
      int height = in.image ? in.image->height() : 0;
      double peak = 1.0;
      if (!cacheDirectory().empty() &&
          starnet::readCacheMeta(starnet::cacheVariant(cacheDirectory(), domain), domain, in.hash, width, height,
                                 peak)) {
        startSplit(in, false);
      } else {
        missHash_ = in.hash;
        missDomain_ = domain;
      }
    }
    if (!otherBusy) showSource(in);
  }
}

void NodeStarNet::startSplit(const Frame& frame, bool withImage) {
  const int domain = domainOf(frame);
  if (running_ || frame.hash == 0 || !splittable(domain) || (withImage && !frame.image)) return;
  auto job = std::make_shared<StarNetJob>();
  job->executable = starnetExePath();
  if (frame.image) {
    job->width = frame.image->width();
    job->height = frame.image->height();
  }
  const uint64_t generation = jobs_.begin();
  // With a cache folder the split lives in that domain's folder. Otherwise it uses temporary files
  // whose prefix carries the node id and generation, so each job's names differ.
  job->persistent = !cacheDirectory().empty();
  if (job->persistent) {
    job->folder = starnet::cacheVariant(cacheDirectory(), domain);
  } else {
    job->temporaryPrefix = "kelvo-starnet-" + id() + "-" + std::to_string(generation) + "-";
  }
  job->hash = frame.hash;
  job->domain = domain;
  if (withImage) job->image = frame.image;
  if (job->persistent) {
    // Hands the stored split to the cache folder bookkeeping, which carries it into a new folder
    // if the folder moved meanwhile.
    job->stored = [this, node = job->folder.parent_path().string(), domain] {
      jobs_.cacheFolder().carry(node, starnet::cacheRecord(domain), "starnet");
    };
  }
  job->astrometry = frame.astrometry;
  job->withImage = withImage;
  job->startSeconds = steadyNow();

  running_ = true;
  pendingHash_ = frame.hash;
  pendingDomain_ = domain;
  errorText_.clear();
  // Only a compute job started from inside the Apply operation holds its ticket, so that operation
  // stays open until finishSplit releases it.
  const bool holdsTicket = inStart_ && withImage;
  if (holdsTicket) jobs_.holdTicket(generation);
  GpuContext& context = context_;
  GpuService& gpu = gpu_;
  const bool posted = jobs_.post([this, job, generation, &context, &gpu](const std::atomic<bool>& cancel) {
    auto result = std::make_shared<SplitResult>();
    job->run(context, gpu, cancel, *result);
    return std::function<void()>([this, generation, hash = job->hash, domain = job->domain, result] {
      finishSplit(generation, hash, domain, result);
    });
  });
  // A stopped queue runs nothing: the ticket and running flag are undone and the node fails.
  if (!posted) {
    if (holdsTicket) jobs_.holdTicket(0);
    running_ = false;
    fail("StarNet queue is stopped");
  }
}

void NodeStarNet::finishSplit(uint64_t generation, uint64_t hash, int domain,
                              const std::shared_ptr<SplitResult>& result) {
  // Results of an older generation change no state, but their ticket is still released below.
  if (jobs_.current(generation)) {
    running_ = false;
    jobs_.ended();
    log_file& log = log_file::global();
    const Frame& in = input(0).frame;
    if (result->miss) {
      missHash_ = hash;
      missDomain_ = domain;
      log.message("[starnet] cache miss");
    } else if (result->error == "cancelled") {
      // Nothing to keep.
    } else if (!result->error.empty()) {
      fail(result->error);
    } else if (!result->stars.empty() && !result->starless.empty() &&
               result->stars.width() == result->starless.width() &&
               result->stars.height() == result->starless.height()) {
      // The input or switch changed while the job ran, so the result would not match the outputs.
      if (!enabled || in.hash != hash || domainOf(in) != domain) {
        log.message("[starnet] split dropped");
      } else {
        starless_ = std::move(result->starless);
        stars_ = std::move(result->stars);
        splitHash_ = hash;
        splitDomain_ = domain;
        missHash_ = 0;
        missDomain_ = kNoDomain;
        errorText_.clear();
        // An evaluation that finds this split held for the same input publishes it.
        parametersDirty = true;
      }
    } else {
      fail("StarNet produced no image");
    }
  }
  jobs_.releaseTicket(generation);
}

void NodeStarNet::releaseTicket() {
  jobs_.holdTicket(0);
  finishOperation();
}

void NodeStarNet::fail(const std::string& text) {
  log_file::global().error("[starnet] %s", text.c_str());
  errorText_ = text;
  clearOutputs();
  // Turns the card's switch off directly so the view matches the node.
  if (auto* view = card()) view->toggleOn = false;
  if (enabled) {
    setEnabled(false);
  } else {
    // Already off, so only the dirty flag marks the new status.
    parametersDirty = true;
  }
}

void NodeStarNet::setOutput(int output, Frame frame) {
  Port& port = this->output(output);
  // An empty frame leaves the port open to either domain; otherwise the port takes the frame's
  // domain.
  port.domains = frame.hash == 0 ? ImageDomain::either : frame.domain;
  port.frame = std::move(frame);
}

void NodeStarNet::publishSplit(const Frame& input) {
  // Both outputs carry the input's metadata under their own hash but no image; materialize
  // supplies the pixels.
  publishRAM(0, input, outputHash(input.hash, domainOf(input), 0));
  publishRAM(1, input, outputHash(input.hash, domainOf(input), 1));
}

void NodeStarNet::publishRAM(int output, const Frame& frame, uint64_t hash) {
  const Frame& current = this->output(output).frame;
  // An output already showing this split is not rewritten.
  if (current.hash == hash && current.domain == frame.domain) return;
  Frame published = frame;
  published.image.reset();
  published.hash = hash;
  setOutput(output, std::move(published));
}

void NodeStarNet::materialize(int output, Frame& frame) {
  if ((output != 0 && output != 1) || frame.image || !splitHeld()) return;
  // A frame published for an earlier split has another hash and gets no image.
  if (domainOf(frame) != splitDomain_ || frame.hash != outputHash(splitHash_, splitDomain_, output)) return;
  HostImage& held = output == 0 ? starless_ : stars_;
  frame.image = held.checkout(context_.images());
}

// While no split is ready, both outputs show the unsplit input.
void NodeStarNet::showSource(const Frame& input) {
  setOutput(0, input);
  setOutput(1, input);
}

void NodeStarNet::pass(const Frame& input) {
  setOutput(0, input.hash != 0 ? input : Frame());
  setOutput(1, Frame());
}

void NodeStarNet::clearOutputs() {
  setOutput(0, Frame());
  setOutput(1, Frame());
}

void NodeStarNet::clearSplit() {
  stars_.clear();
  starless_.clear();
  splitHash_ = 0;
  splitDomain_ = kNoDomain;
  missHash_ = 0;
  missDomain_ = kNoDomain;
}

void NodeStarNet::portsChanged() {
  const Frame& frame = linkedFrame();
  // Compares with the linked source's frame, so a job for an input that has since changed is
  // cancelled when the ports change, before the next evaluation.
  if (running_ && (pendingHash_ != frame.hash || pendingDomain_ != domainOf(frame))) cancel();
}

void NodeStarNet::abortOperation() {
  const bool wasRunning = running_;
  jobs_.stop();
  if (wasRunning) {
    // An aborted input is recorded as a miss, so the next evaluation does not start a restore for
    // it again.
    missHash_ = pendingHash_;
    missDomain_ = pendingDomain_;
  }
  running_ = false;
}

void NodeStarNet::requestApply() {
  if (!enabled || running_ || operationPending() || !starnetPresence().get()) return;
  enqueueOperation(
      [this] {
        applyRequested_ = true;
        inStart_ = true;
        if (request) request();
        // When no compute job took the ticket, for example because the split was already held, the
        // operation ends at once; otherwise releaseTicket ends it.
        if (jobs_.ticket() == 0) finishOperation();
        inStart_ = false;
      },
      [] {});
}

void NodeStarNet::buildView(ui::View& box) {
  releaseView();
  ui::NodeCard& view = box.add<ui::NodeCard>();
  view.title = typeName();
  view.hasToggle = true;
  view.toggleOn = enabled;
  view.onToggle = [this](bool on) {
    // Switching on clears a failure, so evaluate may pass the input and run again.
    if (on) errorText_.clear();
    setEnabled(on);
  };
  ui::OperationButton& operation = view.body->add<ui::OperationButton>();
  operation.onAction = [this] { requestApply(); };
  operation.onCancel = [this] { cancel(); };
  operation.stateOf = [this] { return buttonState(); };
  operation.hiddenOf = [this] { return !enabled; };
  card_ = ui::ViewRef(&view);
  button_ = ui::ViewRef(&operation);
}

void NodeStarNet::releaseView() {
  card_.reset();
  button_.reset();
}

ui::OperationButton* NodeStarNet::button() const { return static_cast<ui::OperationButton*>(button_.get()); }
ui::NodeCard* NodeStarNet::card() const { return static_cast<ui::NodeCard*>(card_.get()); }

ui::OperationState NodeStarNet::buttonState() const {
  using State = ui::OperationState;
  const uint64_t ticket = jobs_.ticket();
  if (!starnetPresence().get()) return State::idle("Apply", false);
  // A ticket still held after the job stopped means a cancel is winding down.
  if (ticket != 0 && !running_) return State::cancelling("Cancelling", -1);
  if (ticket != 0 || running_) return State::running("Running", -1);
  if (operationPending()) return State::running("Waiting", -1);
  const Frame& frame = linkedFrame();
  const bool stale = splitStale();
  // Apply is offered only for a linked input in a splittable domain; the asterisk marks a held
  // split that no longer matches.
  return State::idle(stale ? "Apply*" : "Apply", frame.hash != 0 && splittable(domainOf(frame)), stale);
}

std::string NodeStarNet::viewportStatus() const {
  if (running_) return "Running";
  if (jobs_.ticket() != 0) return "Cancelling";
  if (operationPending()) return "Waiting";
  if (!errorText_.empty()) return errorText_;
  if (enabled && splitStale()) return starnetPresence().get() ? "Needs Apply" : "Install StarNet";
  return {};
}

void NodeStarNet::cacheReady() {
  // A folder the node had before may still be a job's; a new one is none of this node's
  // jobs', but may be a run's of another instance that has the project open.
  if (!jobs_.cacheFolder().move(cacheDirectory()) || cacheDirectory().empty()) return;
  for (const int domain : {1, 2}) starnet::clearLeftBehind(starnet::cacheVariant(cacheDirectory(), domain));
}

std::vector<std::string> NodeStarNet::cacheScratch() const { return starnet::scratchFiles(); }

bool NodeStarNet::viewportBusy() const { return running_ || operationPending(); }

}  // namespace kelvo
