#pragma once
// FrameReader: loads one frame of a Sequence at a time onto the GPU through its own
// FrameLoader, keeps the last frame and hands it out again while its key (sequence
// identity, index, mode, calibration, generation) holds, and prefetches the next FITS
// file into the loader's staging slot. A frame loaded into a caller's batch is cached
// at once; should that batch never run (dropped unsubmitted, or its submission
// failed) the generation moves on, so the unwritten image is not handed out.
//
// Belongs to one thread at a time, except `reset` and the batch's abandonment, which
// may come from any thread (the generation is atomic and shared with the batch). The
// images it hands out are reused by the next load: a caller that keeps a frame past
// that copies it into an image of its own.
#include <atomic>
#include <cstdint>
#include <memory>

#include "fileIO/frameLoader.h"

namespace kelvo {

class LoadCalibration;
class GpuBatch;
class GpuContext;
class Sequence;

class FrameReader {
public:
  explicit FrameReader(GpuContext& context);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Frame i, from the cache when nothing changed (nothing is read or recorded then),
  // with the value scale the sequence judges it to have.
  // Throws error_t "frame index %d is out of range", "failed to load '%s'", the
  // sequence's size, channel and value scale mismatches and the loader's failures
  // ("cancelled" once `cancel`, which may be null, is set while the RAW decoder runs); a
  // failed load leaves the reader usable with nothing cached.
  LoadedFrame load(Sequence& sequence, int i, FrameLoad mode, GpuBatch* batch,
                   LoadCalibration* calibration, const std::atomic<bool>* cancel = nullptr);
  // Prefetches frame i's FITS file; nothing for an index out of range or a SER sequence.
  void stage(Sequence& sequence, int i);
  // Makes the cached frame stale; any thread.
  void reset();
  // Forgets the cached frame and destroys the loader with its GPU buffers.
  void discard();

  uint64_t generation() const { return generation_->load(); }

private:
  GpuContext& context_;
  std::unique_ptr<FrameLoader> loader_;
  uint64_t cachedSequence_ = 0;  // the sequence's identity
  int32_t cachedIndex_ = -1;
  FrameLoad cachedMode_ = FrameLoad::Demosaic;
  LoadCalibration* cachedCalibration_ = nullptr;
  LoadedFrame cached_;
  // Shared with the batches loads were recorded into: they may outlive the reader.
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t cachedGeneration_ = 0;
};

}  // namespace kelvo
