/*
 * Serves frames of a Sequence through a FrameLoader created on first use, and keeps the last
 * loaded frame under a key made of the sequence identity, index, mode, calibration pointer and a
 * shared atomic generation. load returns the cached frame when the whole key matches. Otherwise it
 * validates the index, reads the frame (SER or file path), checks its size, planes and value scale
 * against the sequence, and only then caches it. stage prefetches through the same loader. reset
 * and discard advance the generation, so the next load misses.
 */
#include "fileIO/frameReader.h"

#include "common/error.h"
#include "fileIO/sequence.h"
#include "gpu/gpuBatch.h"

namespace kelvo {

FrameReader::FrameReader(GpuContext& context) : context_(context) {}

FrameReader::~FrameReader() = default;

LoadedFrame FrameReader::load(Sequence& sequence, int i, FrameLoad mode, GpuBatch* batch,
                              LoadCalibration* calibration, const std::atomic<bool>* cancel) {
  // Read once: a reset during the load leaves the stored frame stale.
  const uint64_t generation = generation_->load();
  const uint64_t identity = sequence.identity();
  // The image must also be present, because discard and a load that threw both leave cached_
  // empty.
  if (cachedSequence_ == identity && cachedIndex_ == i && cachedMode_ == mode &&
      cachedCalibration_ == calibration && cachedGeneration_ == generation && cached_.image) {
    return cached_;
  }
  if (i < 0 || i >= sequence.count()) throw error_t("frame index %d is out of range", i);
  // The loader is created here or by stage, whichever runs first; discard destroys it and the next
  // call makes a new one.
  if (!loader_) loader_ = std::make_unique<FrameLoader>(context_);
  // Released first, so the loader can reuse its memory.
  cachedIndex_ = -1;
  cached_.image.reset();

  const std::string& path = sequence.path(i);
  ScaleEvidence settled;
  // Evidence already settled by a survey lets the path loader skip reading it from the file again.
  const bool known = sequence.settledEvidence(i, settled);
  LoadedFrame frame =
      sequence.ser() ? loader_->loadSer(*sequence.ser(), i, path, mode, calibration)
                     : loader_->loadPath(path, mode, batch, calibration, i,
                                         known ? ScaleEvidenceRead::Skip : ScaleEvidenceRead::Read, cancel);
  if (!frame.image) throw error_t("failed to load '%s'", path.c_str());
  if (known) frame.evidence = settled;
  // These checks, and judgeScale, throw before anything is cached, so a mismatched frame is never
  // handed out.
  sequence.lockSize(frame.width, frame.height, path);
  sequence.lockPlanes(frame.planes, path);
  frame.scale = sequence.judgeScale(i, frame.evidence, path);
  if (batch && !sequence.ser()) {
    // The image is written only when the caller's batch runs.
    batch->onAbandoned([generation = generation_] { generation->fetch_add(1); });
  }

  cachedSequence_ = identity;
  cachedIndex_ = i;
  cachedMode_ = mode;
  cachedCalibration_ = calibration;
  cachedGeneration_ = generation;
  cached_ = frame;
  return frame;
}

void FrameReader::stage(Sequence& sequence, int i) {
  if (i < 0 || sequence.ser() || i >= static_cast<int>(sequence.paths().size())) return;
  if (!loader_) loader_ = std::make_unique<FrameLoader>(context_);
  ScaleEvidence settled;
  loader_->stage(sequence.path(i),
                 sequence.settledEvidence(i, settled) ? ScaleEvidenceRead::Skip : ScaleEvidenceRead::Read);
}

void FrameReader::reset() { generation_->fetch_add(1); }

void FrameReader::discard() {
  generation_->fetch_add(1);
  cachedIndex_ = -1;
  cachedCalibration_ = nullptr;
  cached_ = LoadedFrame{};
  loader_.reset();
}

}  // namespace kelvo
