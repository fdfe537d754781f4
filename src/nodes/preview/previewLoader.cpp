/*
 * Loads one frame of a sequence for the preview. `load` clamps the index, reads the frame raw
 * through the reader, tones it into a new pool image with its own toner, then discards the
 * reader's images whether or not the read succeeded. An exception from reading or toning becomes
 * the result's failure text instead of propagating.
 */
#include "nodes/preview/previewLoader.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "common/error.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/preview/previewToner.h"

namespace kelvo {

PreviewLoader::PreviewLoader(GpuContext& context)
    : context_(context),
      reader_(std::make_unique<FrameReader>(context)),
      toner_(std::make_unique<PreviewToner>(context)) {}

PreviewLoader::~PreviewLoader() = default;

FramePreview::Loaded PreviewLoader::load(const std::shared_ptr<Sequence>& sequence, int index,
                                         const std::atomic<bool>* cancel) {
  // Counted before any early return, so a load of an empty sequence still counts.
  ++loads_;
  FramePreview::Loaded loaded;
  loaded.sequence = sequence;
  // An out-of-range index is clamped to the nearest frame: index 7 of a 5-frame sequence loads
  // frame 4, and -3 loads frame 0. A null or empty sequence gives -1 and a result with neither
  // frame nor failure.
  loaded.index = sequence && sequence->count() > 0 ? std::clamp(index, 0, sequence->count() - 1) : -1;
  if (loaded.index < 0) return loaded;
  try {
    loaded.frame = loadFrame(*sequence, loaded.index, loaded.toning, cancel);
  } catch (const std::exception& e) {
    loaded.failure = e.what();
  }
  // The raw frame is not needed again: the next load is usually another file.
  reader_->discard();
  return loaded;
}

Frame PreviewLoader::loadFrame(Sequence& sequence, int index, FramePreview::Toning& toning,
                               const std::atomic<bool>* cancel) {
  const LoadedFrame raw = reader_->load(sequence, index, FrameLoad::Raw, nullptr, nullptr, cancel);
  // A read that yields no image is turned into an error, so `load` reports it as the failure.
  if (!raw.image) throw error_t("empty preview frame");
  Image& image = *raw.image;
  // A new pool image on every load, so the frame the preview shows meanwhile is never written
  // over.
  ImageRef toned = context_.images().acquireRef("preview.frame", image.width(), image.height(), PreviewToner::kFormat);
  toning = toner_->tone(image, *toned, raw.scale, raw.cfa, raw.phaseX, raw.phaseY);

  Frame frame;
  frame.image = std::move(toned);
  frame.astrometry = raw.astrometry;
  // Whatever the file's scale, the toned copy holds display values in [0, 1].
  frame.domain = ImageDomain::nonlinear;
  frame.scale = ValueScale::Unit;
  frame.provenance = FrameProvenance::file;
  frame.name = std::filesystem::path(sequence.path(index)).filename().string();
  return frame;
}

}  // namespace kelvo
