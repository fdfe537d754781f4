#pragma once
// Frame: the value an image port carries along the node graph: the pooled GPU image
// with its content hash and everything known about it (pixel domain, value scale,
// geometry back to the source frame, astrometry, provenance, source name, status
// note). The value scale is decided where the frame is read and passed on by every
// node whose result keeps its input's units, so that the display, Stretch and the
// export map the values by it instead of guessing it from them. Copying
// shares the image (one more use of the pool image) and copies the rest deeply;
// moving hands the image over and leaves the source's strings empty.
//
// An output's frame is empty (hash 0, no image), resident (hash and image) or known
// but not resident (hash, no image: its owner can rebuild it with materialize).
// A plain value: one thread at a time per frame (the UI thread for the graph's frames).
#include <cstdint>
#include <string>

#include "analyzers/unitRange.h"
#include "astrometry/frameAstrometry.h"
#include "common/vecmath.h"
#include "gpu/imageRef.h"

namespace kelvo {

// Pixel domains as a bit mask: what a port accepts or produces, or what a frame holds.
enum class ImageDomain : int32_t {
  linear = 1,
  nonlinear = 2,
  either = 3,  // accepts both, or not decided yet
};

// Where a frame's content comes from.
enum class FrameProvenance : uint32_t {
  derived = 0,  // computed by a processing node
  file = 1,     // loaded from a file by the Image node
  stack = 2,    // the deep-sky stacker's stack
  composite = 3,  // the HDR compose node's result
};

// Maps a pixel of a frame (homogeneous, third coordinate 1) into the pixels of the
// frame it was derived from; identity for a frame nobody resampled.
using ImageGeometry = mat3;

// What viewport tools learn about the displayed image.
struct ImageViewSpace {
  ImageGeometry geometry;
  int32_t width = 0;
  int32_t height = 0;
};

struct Frame {
  uint64_t hash = 0;  // 0: no content
  ImageRef image;     // may be empty while hash is set (known, not resident)
  ImageDomain domain = ImageDomain::either;
  ValueScale scale = ValueScale::Unknown;  // what the values are measured in
  ImageGeometry geometry;
  FrameAstrometry astrometry;
  FrameProvenance provenance = FrameProvenance::derived;
  std::string name;  // source file name (last path component) for a loaded frame
  std::string note;  // status text carried along, shown for the previewed output
};

}  // namespace kelvo
