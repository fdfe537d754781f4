#pragma once
// FrameLoader: one frame file, or one frame of a SER file, onto the GPU as an RGBA
// 32-bit float pool image. FITS files are decoded on the GPU ("fitsDecode") from one
// of two staging slots, so the next file can be copied in while the GPU reads the
// current one; other files are read on the host and uploaded, raw samples converted
// by "sampleDecode". Every load ends in `finish`: the WCS and the Bayer phase of
// bottom-up sources are flipped, the frame is calibrated when asked, and a Bayer
// mosaic is demosaiced with RCD or kept as it is.
//
// Owned by one FrameReader and used by one thread at a time. The image a load returns
// (and the demosaicer's result image) is reused by the next load.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "astrometry/frameAstrometry.h"
#include "fileIO/fitsFile.h"
#include "fileIO/valueScale.h"
#include "gpu/gpuBuffer.h"
#include "gpu/imageRef.h"

namespace kelvo {

class FitsDecodeShaders;
class LoadCalibration;
struct FrameFile;
class GpuBatch;
class GpuContext;
class RcdDebayer;
class SerFile;
class Shader;

// 0: demosaic a Bayer mosaic to color; 1: keep the raw mosaic. Frames that are no
// mosaic load the same way in both.
enum class FrameLoad : int32_t { Demosaic = 0, Raw = 1 };

// Whether a load reads what the frame's values tell of their scale (LoadedFrame's
// evidence): a frame whose sequence has judged it from its file already is not read
// for it again.
enum class ScaleEvidenceRead : int32_t { Read = 0, Skip = 1 };

// One loaded frame; copies share the image.
struct LoadedFrame {
  FrameAstrometry astrometry;  // in the image's top-down pixel convention
  ImageRef image;              // RGBA 32-bit float; a kept mosaic has its value in R, G and B
  int32_t width = 0;
  int32_t height = 0;
  int32_t planes = 0;          // colorPlanes of the file: a mosaic counts 3 in either mode
  // What the file's values tell of their scale, and the scale decided for them (the
  // sequence's judgement for a frame of a sequence); both before calibration.
  ScaleEvidence evidence;
  ValueScale scale = ValueScale::Unknown;
  bool cfa = false;            // a raw mosaic left undemosaiced
  int32_t phaseX = 0;          // the Bayer phase after the flip (0, 0 when no mosaic)
  int32_t phaseY = 0;
  std::string label;           // "M31_001.fit  6248x4176  rcd rggb"
};

class FrameLoader {
public:
  explicit FrameLoader(GpuContext& context);
  ~FrameLoader();
  FrameLoader(const FrameLoader&) = delete;
  FrameLoader& operator=(const FrameLoader&) = delete;

  // ".fit", ".fits" and ".fts" (any case) go to loadFitsGpu, the rest to loadHostDecoded.
  // With an open batch the FITS decode, the calibration and, when the demosaicer's
  // result already fits, the demosaic are recorded into it: the caller submits it and
  // waits before the next load. Without one the returned image is complete.
  // `frameIndex` is the file's place in its sequence, which the calibration's failures
  // name (a file loaded alone: 0). `cancel` (may be null) ends a wait for the RAW decoder
  // with error_t "cancelled".
  LoadedFrame loadPath(const std::string& path, FrameLoad mode, GpuBatch* batch,
                       LoadCalibration* calibration, int frameIndex = 0,
                       ScaleEvidenceRead read = ScaleEvidenceRead::Read, const std::atomic<bool>* cancel = nullptr);
  LoadedFrame loadFitsGpu(const std::string& path, FrameLoad mode, GpuBatch* batch,
                          LoadCalibration* calibration, int frameIndex = 0,
                          ScaleEvidenceRead read = ScaleEvidenceRead::Read);
  // Throws the readers' failures and error_t "empty frame '%s'".
  LoadedFrame loadHostDecoded(const std::string& path, FrameLoad mode, LoadCalibration* calibration,
                              int frameIndex = 0, ScaleEvidenceRead read = ScaleEvidenceRead::Read,
                              const std::atomic<bool>* cancel = nullptr);
  // Frame index of an open SER file; path only names it in the label. Throws the SER
  // reader's failures and error_t "empty SER frame".
  LoadedFrame loadSer(const SerFile& ser, int index, const std::string& path, FrameLoad mode,
                      LoadCalibration* calibration);
  // Copies a FITS file into the staging slot the next load looks at; nothing for other
  // extensions. openFits' failures propagate.
  void stage(const std::string& path, ScaleEvidenceRead read = ScaleEvidenceRead::Read);

  LoadedFrame finish(ImageRef image, FrameAstrometry astrometry, std::string label, int planes,
                     const ScaleEvidence& evidence, bool cfa, int phaseX, int phaseY, bool bottomUp,
                     const std::string& pattern, FrameLoad mode, GpuBatch* batch,
                     LoadCalibration* calibration, int frameIndex);
  // Releases the last returned image; a raw load also frees the demosaicer's result.
  void retireCurrent(FrameLoad mode);
  void ensureFitsSlot(int slot, uint64_t bytes);
  void ensureSampleBytes(uint64_t bytes);

  // The staging slot the next stage fills and the next FITS load looks at.
  int stageSlot() const { return stageSlot_; }
  uint64_t fitsSlotCapacity(int slot) const { return slots_[slot].raw.size(); }
  bool fitsSlotReady(int slot) const { return slots_[slot].ready; }
  const std::string& fitsSlotPath(int slot) const { return slots_[slot].path; }
  // Test seam: the largest buffer range a decoding window binds (0: the device's limit).
  void setWindowLimit(uint64_t bytes) { windowLimit_ = bytes; }

private:
  struct FitsSlot {
    GpuBuffer raw;  // its size is the slot's capacity
    bool ready = false;  // holds a staged file not yet consumed
    std::string path;
    FitsInfo info;
    ScaleEvidence evidence;
    bool evidenceRead = false;  // evidence holds what the staged values tell
  };

  void fillSlot(FitsSlot& slot, int index, const std::string& path, ScaleEvidenceRead read);
  // Reads the slot's evidence from the staged copy: the mapping's pages are never touched.
  static void readSlotEvidence(FitsSlot& slot);
  // Uploads a host-decoded frame (float pixels or raw samples, not empty), then finish.
  LoadedFrame loadDecoded(FrameFile& file, const std::string& path, const ScaleEvidence& evidence, FrameLoad mode,
                          LoadCalibration* calibration, int frameIndex);

  GpuContext& context_;
  std::unique_ptr<RcdDebayer> debayer_;
  std::unique_ptr<FitsDecodeShaders> fitsShaders_;
  std::shared_ptr<Shader> sampleShader_;
  FitsSlot slots_[2];
  int32_t stageSlot_ = 0;
  GpuBuffer fitsParams_;
  GpuBuffer sampleParams_;
  GpuBuffer sampleBytes_;
  ImageRef current_;
  uint64_t windowLimit_ = 0;
};

}  // namespace kelvo
