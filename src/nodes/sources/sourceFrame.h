#pragma once
// What the Image and Sequence source nodes share: keeping a frame the reader loaded
// in a pool image of the node's own, the status text of a loaded frame, the frame a
// source publishes, and the short form of a load failure shown as a node's status.
// Free functions without state; the UI thread (the copy waits for the GPU).
#include <cstdint>
#include <string>

#include "astrometry/frameAstrometry.h"
#include "gpu/imageRef.h"
#include "nodes/frame.h"

namespace kelvo {

class FrameReader;
class GpuContext;
struct LoadedFrame;

namespace ui {
class Label;
class View;
}  // namespace ui

// Takes the loaded frame's RGBA 32-bit float pool image, names it `name` (the node and
// port, "image.image") and discards the reader's loader, so that no later load reuses
// it. Throws error_t "empty frame" for a frame without an image.
ImageRef keepLoadedFrame(const std::string& name, FrameReader& reader, LoadedFrame& frame);

// The card's label while a chosen file is not loaded yet.
inline constexpr char kLoadingLabel[] = "Loading\u2026";

// "<width>x<height>".
std::string frameSizeText(int width, int height);
// " · <seconds>s" with the exposure rounded to whole seconds; empty without one.
std::string exposureText(const FrameAstrometry& astrometry);

// The frame a source publishes for a file it loaded: its content hash and image,
// domain 2 for display-encoded files and 1 for linear ones, the value scale the
// reader decided, identity geometry, provenance file, the file's name.
Frame loadedFileFrame(uint64_t hash, const ImageRef& image, const std::string& path,
                      const FrameAstrometry& astrometry, ValueScale scale);

// A failure message for a status line: cut before its first " in '", or else before
// its first " at '", so the long path it may name is left out.
std::string shortFailure(const std::string& message);

// Adds a source card's status line to `body`: one centred line in the label color; a
// line too wide loses the middle of its path first, and shows whole as the tooltip.
ui::Label& addStatusLabel(ui::View& body);

}  // namespace kelvo
