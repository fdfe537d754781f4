/*
 * Loads frames onto the GPU as RGBA float pool images along two paths that meet in finish. FITS
 * files are staged into one of two slots, alternated through stageSlot_, and decoded on the GPU by
 * the fitsDecode pass, into the caller's batch or one begun here. Other formats are read on the
 * host: float pixels are uploaded as they are, while packed samples are copied to a byte buffer
 * and converted window by window by the sampleDecode shader. finish flips bottom-up geometry,
 * calibrates, and demosaics the mosaic or labels it. current_ holds the last result until the next
 * load retires it.
 */
#include "fileIO/frameLoader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/error.h"
#include "compute/rcdDebayer.h"
#include "fileIO/fitsStaging.h"
#include "fileIO/frameFile.h"
#include "fileIO/readFrameFile.h"
#include "fileIO/serFile.h"
#include "gpu/fitsDecode.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "gpu/windowedDecode.h"
#include "fileIO/loadCalibration.h"

namespace kelvo {

namespace {

// Floor on every staging request, so small frames all ask for at least 1 MiB.
constexpr uint64_t kMinBufferBytes = 1u << 20;
constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

// The sample parameter block: the FrameFile's description of its samples, then the
// word the bound window of the sample buffer starts at.
struct SampleParams {
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t bitDepth;
  int32_t encoded;
  // Left 0 when built; its byte offset reaches recordWindowedDecode as windowWordOffset, so it
  // must stay a member of this block.
  uint32_t windowWord;
};

// A parameter block's buffer, bound as a uniform block.
GpuBuffer paramBuffer(GpuContext& context, uint64_t bytes) {
  // Host-visible and coherent, so the CPU can write the block for each load without an explicit
  // flush.
  return createGpuBuffer(context, bytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

std::string frameLabel(const std::string& path, int width, int height) {
  return std::filesystem::path(path).filename().string() + "  " + std::to_string(width) + "x" +
         std::to_string(height);
}

template <typename T>
void freeVector(std::vector<T>& values) {
  // Swapping with an empty vector releases the storage, which clear() would keep, so a large
  // frame's host copy is dropped once it is on the GPU.
  std::vector<T>().swap(values);
}

}  // namespace

FrameLoader::FrameLoader(GpuContext& context)
    : context_(context),
      debayer_(std::make_unique<RcdDebayer>(context)),
      fitsShaders_(std::make_unique<FitsDecodeShaders>(context)),
      sampleShader_(Shader::create(context, "sampleDecode")),
      fitsParams_(paramBuffer(context, sizeof(FitsDecodeParams))),
      sampleParams_(paramBuffer(context, sizeof(SampleParams))) {}

FrameLoader::~FrameLoader() = default;

void FrameLoader::ensureFitsSlot(int slot, uint64_t bytes) {
  // Slot is 0 or 1; the request is the staged byte count, never below kMinBufferBytes.
  ensureHostBuffer(context_, slots_[slot].raw, std::max(bytes, kMinBufferBytes));
}

void FrameLoader::ensureSampleBytes(uint64_t bytes) {
  ensureHostBuffer(context_, sampleBytes_, std::max(bytes, kMinBufferBytes));
}

void FrameLoader::readSlotEvidence(FitsSlot& slot) {
  // The evidence is read from the staged bytes, in the interleaved row layout that stageFitsData
  // writes.
  slot.evidence = fitsScaleEvidence(slot.info, static_cast<const uint8_t*>(slot.raw.mapped()), FitsPlanes::Interleaved);
  slot.evidenceRead = true;
}

void FrameLoader::fillSlot(FitsSlot& slot, int index, const std::string& path, ScaleEvidenceRead read) {
  // Marked not ready first, so a throw from openFits or from staging leaves a slot that no load
  // will take as staged.
  slot.ready = false;
  const FitsMappedFile fits = openFits(path);
  const FitsSampleLayout layout = fitsSampleLayout(fits.info);
  ensureFitsSlot(index, fitsStagingBytes(layout));
  stageFitsData(fits, path, slot.raw.mapped());
  slot.info = fits.info;
  slot.evidence = {};
  slot.evidenceRead = false;
  // With Skip, evidence stays empty and evidenceRead false, so a later Read load of the same
  // staged file reads the evidence then.
  if (read == ScaleEvidenceRead::Read) readSlotEvidence(slot);
}

void FrameLoader::stage(const std::string& path, ScaleEvidenceRead read) {
  if (!isFitsPath(path)) return;
  FitsSlot& slot = slots_[stageSlot_];
  // Already staged and not yet consumed, so there is no second copy; if its evidence was skipped,
  // the load reads it.
  if (slot.ready && slot.path == path) return;
  // The path is cleared before filling and set only after success, so a failed fill cannot match a
  // later load's path.
  slot.path.clear();
  fillSlot(slot, stageSlot_, path, read);
  slot.path = path;
  slot.ready = true;
}

void FrameLoader::retireCurrent(FrameLoad mode) {
  current_.reset();
  if (mode == FrameLoad::Raw) debayer_->releaseScratch();
}

LoadedFrame FrameLoader::loadPath(const std::string& path, FrameLoad mode, GpuBatch* batch,
                                  LoadCalibration* calibration, int frameIndex, ScaleEvidenceRead read,
                                  const std::atomic<bool>* cancel) {
  if (isFitsPath(path)) return loadFitsGpu(path, mode, batch, calibration, frameIndex, read);
  return loadHostDecoded(path, mode, calibration, frameIndex, read, cancel);
}

LoadedFrame FrameLoader::loadFitsGpu(const std::string& path, FrameLoad mode, GpuBatch* batch,
                                     LoadCalibration* calibration, int frameIndex, ScaleEvidenceRead read) {
  // Recording into an emptied or submitted batch would use a dead command buffer.
  if (batch && !batch->commandBuffer()) throw error_t("invalid gpu batch");
  if (batch && batch->state() == GpuBatch::kSubmitted) throw error_t("gpu batch is already submitted");
  const int index = stageSlot_;
  FitsSlot& slot = slots_[index];
  // A hit only when stage filled this very slot with the same path; otherwise the file is staged
  // now, on this thread, into the same slot.
  if (!(slot.ready && slot.path == path)) {
    slot.path.clear();
    fillSlot(slot, index, path, read);
  } else if (read == ScaleEvidenceRead::Read && !slot.evidenceRead) {
    readSlotEvidence(slot);
  }
  // The slot is consumed and the stage slot flips, so the next stage writes the other buffer while
  // this decode may still read this one. This is why a caller's batch must be waited on before the
  // next load.
  slot.ready = false;
  stageSlot_ = 1 - stageSlot_;
  // The previous frame's image is released before acquiring, so the pool does not have to keep
  // both alive.
  retireCurrent(mode);
  const FitsInfo& info = slot.info;
  ImageRef image = context_.images().acquireRef("loader.frame", info.width, info.height, kRGBA);
  const FitsDecodeParams params = fitsDecodeParams(fitsSampleLayout(info), 1.0f);

  // own stays empty when the caller passes a batch; otherwise a batch is begun here and finish
  // records into it.
  GpuBatch own;
  GpuBatch* target = batch;
  if (!target) {
    own = context_.beginBatch();
    target = &own;
  }
  recordFitsDecode(*target, context_, *fitsShaders_, slot.raw, fitsParams_, params, *image, windowLimit_);
  const ScaleEvidence evidence = read == ScaleEvidenceRead::Read ? slot.evidence : ScaleEvidence{};
  LoadedFrame frame =
      finish(std::move(image), info.astrometry, frameLabel(path, info.width, info.height),
             colorPlanes(info.channels, info.cfa), evidence, info.cfa, info.phaseX, info.phaseY,
             info.bottomUp, info.pattern, mode, target, calibration, frameIndex);
  // Only a batch begun here is submitted, and only while it still has a command buffer, since
  // finish may already have submitted it for a demosaic run of its own.
  if (!own.empty() && own.commandBuffer()) context_.submit(own);
  return frame;
}

LoadedFrame FrameLoader::loadHostDecoded(const std::string& path, FrameLoad mode,
                                         LoadCalibration* calibration, int frameIndex, ScaleEvidenceRead read,
                                         const std::atomic<bool>* cancel) {
  FrameFile file;
  readFrameFile(path, file, cancel);
  // A non-zero bitDepth means the reader left packed integer samples rather than float pixels;
  // whichever kind is present must not be empty.
  const bool samples = file.bitDepth != 0;
  if (file.width <= 0 || file.height <= 0 || (samples ? file.samples.empty() : file.pixels.empty())) {
    throw error_t("empty frame '%s'", path.c_str());
  }
  // A format that declares 0-1 values takes kDeclaredUnit even under Skip; other files are judged
  // from the decoded frame only when Read is given.
  const ScaleEvidence evidence = frameFileDeclaresUnit(path)       ? kDeclaredUnit
                                 : read == ScaleEvidenceRead::Read ? frameScaleEvidence(file)
                                                                   : ScaleEvidence{};
  return loadDecoded(file, path, evidence, mode, calibration, frameIndex);
}

LoadedFrame FrameLoader::loadSer(const SerFile& ser, int index, const std::string& path,
                                 FrameLoad mode, LoadCalibration* calibration) {
  FrameFile file;
  ser.decode(index, file);
  if (file.width <= 0 || file.height <= 0 || file.pixels.empty()) throw error_t("empty SER frame");
  // 8- or 16-bit integers, in 0-1.
  return loadDecoded(file, path, kDeclaredUnit, mode, calibration, index);
}

LoadedFrame FrameLoader::loadDecoded(FrameFile& file, const std::string& path, const ScaleEvidence& evidence,
                                     FrameLoad mode, LoadCalibration* calibration, int frameIndex) {
  retireCurrent(mode);
  ImageRef image = context_.images().acquireRef("loader.frame", file.width, file.height, kRGBA);
  if (file.bitDepth != 0) {
    // The samples travel packed, as the reader decoded them, and are freed at once.
    const uint64_t count = file.samples.size();
    // Rounded up to whole 32-bit words and zero-padded: 10 sample bytes become 12, with bytes 10
    // and 11 zeroed.
    const uint64_t bytes = (count + 3) / 4 * 4;
    ensureSampleBytes(bytes);
    auto* staging = static_cast<uint8_t*>(sampleBytes_.mapped());
    std::memcpy(staging, file.samples.data(), count);
    std::memset(staging + count, 0, bytes - count);
    freeVector(file.samples);
    const SampleParams params{file.width, file.height, file.channels, file.bitDepth,
                              file.encoded ? 1 : 0, 0};
    WindowedDecode pass;
    pass.raw = &sampleBytes_;
    pass.rawCapacity = bytes;
    pass.params = &sampleParams_;
    pass.block = &params;
    pass.blockBytes = sizeof params;
    pass.windowWordOffset = offsetof(SampleParams, windowWord);
    // Packed bytes per row: width 100 with 3 channels of 16 bits gives 600.
    pass.rowBytes = static_cast<uint64_t>(file.width) * static_cast<uint64_t>(file.channels) *
                    static_cast<uint64_t>(file.bitDepth / 8);
    pass.windowLimit = windowLimit_;
    // This path records into a batch of its own and submits it here, so finish is passed nullptr
    // and never touches a caller's batch.
    GpuBatch batch = context_.beginBatch();
    recordWindowedDecode(batch, context_, *sampleShader_, pass, *image);
    context_.submit(batch);
  } else {
    image->upload(file.pixels.data());
    freeVector(file.pixels);
  }
  return finish(std::move(image), file.astrometry, frameLabel(path, file.width, file.height),
                colorPlanes(file.channels, file.cfa), evidence, file.cfa, file.phaseX, file.phaseY,
                file.bottomUp, file.pattern, mode, nullptr, calibration, frameIndex);
}

LoadedFrame FrameLoader::finish(ImageRef image, FrameAstrometry astrometry, std::string label,
                                int planes, const ScaleEvidence& evidence, bool cfa, int phaseX, int phaseY,
                                bool bottomUp, const std::string& pattern, FrameLoad mode,
                                GpuBatch* batch, LoadCalibration* calibration, int frameIndex) {
  // Read before a demosaic may replace image, so the frame reports the decoded size.
  const int width = image->width();
  const int height = image->height();
  if (bottomUp) {
    // Reversed rows move the red photosite to the other row parity exactly when the
    // number of rows is even.
    astrometry.wcs.flipVertical(height);
    // Height 4 turns phaseY 0 into 1; height 5 keeps it at 0.
    if (cfa && height % 2 == 0) phaseY = 1 - phaseY;
  }
  // Calibration sees the mosaic before any demosaic, with the flipped phase, and is recorded into
  // batch when one is given.
  if (calibration) calibration->apply(*image, frameIndex, planes, cfa, phaseX, phaseY, batch);
  if (cfa && mode == FrameLoad::Demosaic) {
    ImageRef color;
    // appendFull records into the caller's batch; an empty result falls through to a demosaic run
    // of its own.
    if (batch) color = debayer_->appendFull(*batch, *image, phaseX, phaseY);
    if (!color) {
      // The decode and the calibration must be complete before a run of its own.
      if (batch && batch->commandBuffer()) context_.submit(*batch);
      color = debayer_->run(context_, *image, phaseX, phaseY);
    }
    image = std::move(color);
    if (!pattern.empty()) label += "  rcd " + pattern;
  } else if (cfa && !pattern.empty()) {
    label += "  cfa " + pattern;
  }
  // Held until the next load's retireCurrent releases it.
  current_ = image;

  LoadedFrame frame;
  frame.astrometry = std::move(astrometry);
  frame.image = std::move(image);
  frame.width = width;
  frame.height = height;
  frame.planes = planes;
  frame.evidence = evidence;
  frame.scale = evidence.scale;
  // Only a raw load reports a mosaic, though the phase is reported for any mosaic, demosaiced or
  // not.
  frame.cfa = cfa && mode == FrameLoad::Raw;
  frame.phaseX = cfa ? phaseX : 0;
  frame.phaseY = cfa ? phaseY : 0;
  frame.label = std::move(label);
  return frame;
}

}  // namespace kelvo
