#pragma once
// The one-line image information of the toolbar: where the shown image comes from,
// its domain, the frames and the integration time of a stack, its size in pixels and
// the zoom, joined by " · ". Header numbers can be anything a file held (negative,
// NaN, huge): a part is left out unless its value is finite and non-negative, and
// every number is formatted within bounds. Pure functions; any thread.
#include <string>

namespace kelvo {

class Graph;
struct Frame;
struct Port;

// What the information line is made of; the Application fills it from the graph, the
// displayed frame, the shown image and the viewport.
struct ImageInfoInput {
  const Graph* graph = nullptr;
  const Frame* frame = nullptr;  // the displayed frame, null when none
  int width = 0;                 // the shown image in pixels
  int height = 0;
  float drawWidth = 0;  // the viewport's image width on screen, in points
  int viewportImageWidth = 0;
  // While the frame strip shows a node's frames: the input they come from, which
  // then names the source instead of the preview.
  const Port* stripFrames = nullptr;
};

// The whole line; the caller passes it only while an image is shown.
std::string imageInformation(const ImageInfoInput& input);

// "<type name>" of the port's owner, with ".<port name>" when that node has more than
// one output; "-" when there is none.
std::string imageSourceText(const Port* port);
// "24 x 300s", "24 frames", "1 frame", or empty when the count is not above 0.
std::string frameCountText(int frames, bool hasSubExposure, double subExposureSeconds);
// Whole seconds as "2h 0m 0s", "1m 5s" or "59s" (at most 15 characters); empty for a
// value that is not finite or is negative.
std::string formatExposure(double seconds);
// "Zoom N%": one image pixel per device pixel is 100.
std::string zoomText(float drawWidth, int imageWidth);

}  // namespace kelvo
