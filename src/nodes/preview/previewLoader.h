#pragma once
// PreviewLoader: the frame preview's loads. Reads one frame of a sequence as it comes
// from the file and tones it into a pool image of its own, so the frame the preview
// shows meanwhile is never written; the preview takes the result with `adopt` on the
// user-interface thread.
//
// Owns its frame reader (its images freed after every load) and toner. One load at a
// time, on any one thread (the GPU thread); it shares nothing with the preview, which
// holds it by a shared pointer so that a load in flight keeps it alive.
#include <atomic>
#include <cstdint>
#include <memory>

#include "nodes/preview/framePreview.h"

namespace kelvo {

class FrameReader;
class GpuContext;
class PreviewToner;
class Sequence;

class PreviewLoader {
public:
  explicit PreviewLoader(GpuContext& context);
  ~PreviewLoader();
  PreviewLoader(const PreviewLoader&) = delete;
  PreviewLoader& operator=(const PreviewLoader&) = delete;

  // Frame `index` of the sequence (held to it), toned; waits for the GPU. A failure is
  // returned as the result's `failure`, with no frame; a sequence without frames gives
  // neither. `cancel` (may be null) ends the wait for a RAW decoder.
  FramePreview::Loaded load(const std::shared_ptr<Sequence>& sequence, int index,
                            const std::atomic<bool>* cancel = nullptr);
  // Loads begun so far; any thread.
  uint64_t loads() const { return loads_.load(); }

private:
  Frame loadFrame(Sequence& sequence, int index, FramePreview::Toning& toning, const std::atomic<bool>* cancel);

  GpuContext& context_;
  std::unique_ptr<FrameReader> reader_;
  std::unique_ptr<PreviewToner> toner_;
  std::atomic<uint64_t> loads_{0};
};

}  // namespace kelvo
