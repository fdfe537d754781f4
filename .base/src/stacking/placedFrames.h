#pragma once
// PlacedFrames: the placed values of each frame of an integration (see
// KappaStack::statsPlacing), kept after the frame's first pass so that the later passes
// read them back instead of loading, calibrating, demosaicing and placing the frame
// again. A frame whose three colours are equal bit for bit (a mono frame) is kept as
// one channel, any other as three; nothing is rounded.
//
// Frames stay in memory while their bytes fit the budget; the rest go to a scratch file
// in the system temporary folder that has no name (or loses it at once), so the
// operating system removes it when it is closed, however the integration ends, and its
// pages stay in the page cache rather than in this process. Owns the frames in memory
// and the scratch file. One thread at a time.
#include <cstdint>
#include <vector>

namespace kelvo {

class PlacedFrames {
public:
  explicit PlacedFrames(uint64_t memoryBudget);
  ~PlacedFrames();
  PlacedFrames(const PlacedFrames&) = delete;
  PlacedFrames& operator=(const PlacedFrames&) = delete;

  // Forgets every frame and makes room for `count` frames of `pixels` pixels each.
  void begin(int count, uint64_t pixels);
  // Keeps frame k's values: `pixels` x 3 floats. Compacts a mono frame in place, so
  // `values` is changed. False, with a warning logged once, when the frame does not fit
  // the budget and the scratch file cannot be made or written (a full or missing
  // temporary folder): the frame is then not kept. Throws error_t "placed frame %d is
  // out of range".
  bool keep(int k, float* values);
  // Whether frame k was offered and could not be kept.
  bool refused(int k) const;
  // Writes frame k's kept values into `into` (room for `pixels` x 3 floats) and returns
  // their channels per pixel, 1 or 3. Throws error_t "placed frame %d is not kept" and
  // "cannot read the scratch file: %s".
  int fetch(int k, float* into) const;
  bool kept(int k) const;
  // Frees the frames in memory and closes (so removes) the scratch file.
  void release();

  uint64_t memoryBytes() const { return memoryBytes_; }
  uint64_t fileBytes() const { return fileBytes_; }

private:
  struct Frame {
    bool kept = false;
    bool refused = false;
    int channels = 0;
    std::vector<float> values;  // in memory, or empty
    uint64_t offset = 0;        // in the scratch file when `values` is empty
  };

  Frame& frame(int k);
  const Frame& frame(int k) const;
  void openScratch();

  uint64_t budget_;
  uint64_t pixels_ = 0;
  std::vector<Frame> frames_;
  int scratch_ = -1;
  bool scratchFailed_ = false;
  uint64_t memoryBytes_ = 0;
  uint64_t fileBytes_ = 0;
};

}  // namespace kelvo
