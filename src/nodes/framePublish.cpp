/*
 * Implements the two ways an output is filled and the evaluation paths that choose between them.
 * showFrame points an output at a given frame, detecting no-ops, and tells the owner it no longer
 * holds work. publishFrame copies the source frame's metadata, swaps in the node's work image,
 * hash and domain, and registers the work with the owner. processFrame first picks pass-through
 * versus run, then skips when the output already holds the hash. processFrames does the same for
 * multi-output nodes, with failedHash persisting across calls to block retries.
 */
#include "nodes/framePublish.h"

#include "common/contentHash.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/node.h"

namespace kelvo {

bool showFrame(Port& output, const Frame& frame, ImageDomain domain) {
  Frame& shown = output.frame;
  // Every field compared must match, including the port's mask as well as the frame's domain;
  // otherwise the whole frame is copied.
  if (shown.hash == frame.hash && shown.image.image() == frame.image.image() && shown.domain == domain &&
      output.domains == domain)
    return false;
  shown = frame;
  shown.domain = domain;
  output.domains = domain;
  // The output now shows someone else's image, so the owner stops tracking its work image for this
  // port.
  if (output.owner) output.owner->forgetWork(output.index);
  return true;
}

void publishFrame(Port& output, const Frame& from, ImageRef& work, uint64_t hash, ImageDomain domain) {
  Frame& shown = output.frame;
  // Copies first so geometry, astrometry, provenance, name and note come from the input; image,
  // hash and domain are then overwritten.
  shown = from;
  shown.image = work;
  shown.hash = hash;
  shown.domain = domain;
  output.domains = domain;
  if (output.owner) output.owner->keepWork(output.index, work);
}

Image& ensureImage(ImagePool& pool, ImageRef& ref, const std::string& name, int width, int height,
                   VkFormat format) {
  if (!ref || ref->width() != width || ref->height() != height || ref->format() != format) {
    // Releasing before acquiring returns the old image to the pool first.
    ref.reset();
    ref = pool.acquireRef(name, width, height, format);
  }
  return *ref;
}

Processed processFrame(Node& node, ImageRef& work, const ProcessingStep& step,
                       const std::function<uint64_t()>& hash, const std::function<void(Image& source)>& run) {
  Port& output = node.output(step.output);
  if (!step.source || !node.enabled || step.neutral) {
    const bool shown = showFrame(output, step.in, step.passDomain);
    work.reset();
    return shown ? Processed::passedThrough : Processed::unchanged;
  }
  const uint64_t result = hash();
  // Identical inputs and parameters reuse the published result without running.
  if (node.sameHash(step.output, result)) return Processed::unchanged;
  run(*step.source);
  // Success is judged only by run having left an image in work.
  if (work) {
    publishFrame(output, step.in, work, result, step.domain);
    if (step.unitResult) output.frame.scale = ValueScale::Unit;
  } else {
    // A failed run stays published under this hash, so it is not tried again until
    // the input or a parameter changes.
    output.frame = step.in;
    output.frame.hash = result;
    output.domains = output.frame.domain;
    node.forgetWork(step.output);
  }
  return Processed::ran;
}

namespace {

// True when some output changed.
bool clearOutputs(Node& node, const CompositeStep& step) {
  bool changed = false;
  for (size_t o = 0; o < step.work.size(); ++o) {
    Port& output = node.output(static_cast<int>(o));
    // Reports a change only if the port held something or had a different mask.
    changed |= output.frame.hash != 0 || output.frame.image || output.domains != step.domains[o];
    output.frame = Frame{};
    output.domains = step.domains[o];
    step.work[o]->reset();
    node.forgetWork(output.index);
  }
  return changed;
}

}  // namespace

// Output 0 carries the result hash unchanged; output 1 carries hashMix(result, 1), and so on.
uint64_t compositeHash(uint64_t hash, int output) { return output == 0 ? hash : hashMix(hash, output); }

Processed processFrames(Node& node, const CompositeStep& step, const std::function<uint64_t()>& hash,
                        const std::function<bool(Frame& from)>& run) {
  if (!step.hasInput) {
    step.failedHash = 0;
    return clearOutputs(node, step) ? Processed::passedThrough : Processed::unchanged;
  }
  const uint64_t result = hash();
  // A result that failed last time is not rerun.
  if (result == step.failedHash) return Processed::unchanged;
  bool same = true;
  for (size_t o = 0; o < step.work.size(); ++o) {
    const int index = static_cast<int>(o);
    // Any single output lacking its share forces a full run of all outputs.
    same = same && node.sameHash(index, compositeHash(result, index));
  }
  if (same) return Processed::unchanged;
  Frame from;
  if (!run(from)) {
    clearOutputs(node, step);
    step.failedHash = result;
    return Processed::ran;
  }
  // Success clears the remembered failure, so a later failure of this same hash is retried once.
  step.failedHash = 0;
  for (size_t o = 0; o < step.work.size(); ++o) {
    const int index = static_cast<int>(o);
    publishFrame(node.output(index), from, *step.work[o], compositeHash(result, index), step.domains[o]);
  }
  return Processed::ran;
}

}  // namespace kelvo
