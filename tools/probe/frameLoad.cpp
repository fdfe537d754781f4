// kelvo-probe load FILE [raw]: one frame loaded onto the GPU as a node loads it
// (demosaiced unless "raw"), with its size, label, Bayer phase, sky and exposure data
// and the mean of each colour channel over its finite values.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

// JSON has no NaN or infinity.
json::value number(double value) { return std::isfinite(value) ? json::value(value) : json::value(); }

// The pattern name a label ends with ("... rcd rggb"), or null.
json::value labelPattern(const std::string& label) {
  for (const char* mark : {"  rcd ", "  cfa "}) {
    const size_t at = label.rfind(mark);
    if (at != std::string::npos) return label.substr(at + 6);
  }
  return {};
}

json::value astrometryJson(const FrameAstrometry& a) {
  json::value out;
  out("exposure") = a.hasExposure ? number(a.exposureSec) : json::value();
  out("frameCount") = a.frameCount;
  out("subExposure") = a.hasSubExposure ? number(a.subExposureSec) : json::value();
  json::value& hint = out("hint");
  hint("hasRaDec") = a.hint.hasRaDec;
  hint("raHours") = number(a.hint.raHours);
  hint("decDeg") = number(a.hint.decDeg);
  hint("hasScale") = a.hint.hasScale;
  hint("scaleDegPerPixel") = number(a.hint.scaleDegPerPixel);
  hint("hasOptics") = a.hint.hasOptics;
  hint("focalLengthMm") = number(a.hint.focalLengthMm);
  hint("pixelSizeUm") = number(a.hint.pixelSizeUm);
  const WCSModel& w = a.wcs;
  json::value& wcs = out("wcs");
  wcs("ok") = w.ok;
  wcs("crval") = json::value{number(w.crval1), number(w.crval2)};
  wcs("crpix") = json::value{number(w.crpix1), number(w.crpix2)};
  wcs("cd") = json::value{number(w.cd11), number(w.cd12), number(w.cd21), number(w.cd22)};
  return out;
}

int load(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "raw")) return 2;
  const FrameLoad mode = args.size() == 2 ? FrameLoad::Raw : FrameLoad::Demosaic;
  GpuContext context;
  context.initHeadless();
  Sequence sequence({args[0]});
  FrameReader reader(context);
  LoadedFrame frame = reader.load(sequence, 0, mode, nullptr, nullptr);

  std::vector<float> pixels(static_cast<size_t>(frame.width) * frame.height * 4);
  frame.image->readback(pixels.data());
  double sums[3] = {0, 0, 0};
  size_t counts[3] = {0, 0, 0};
  for (size_t i = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(pixels[i + c])) continue;
      sums[c] += pixels[i + c];
      ++counts[c];
    }
  }

  json::value out;
  out("path") = args[0];
  out("width") = frame.width;
  out("height") = frame.height;
  out("label") = frame.label;
  out("cfa") = frame.cfa;
  json::value& bayer = out("bayer");
  bayer("pattern") = labelPattern(frame.label);
  bayer("phase") = json::value{frame.phaseX, frame.phaseY};
  out("astrometry") = astrometryJson(frame.astrometry);
  json::value means(json::type::array);
  for (int c = 0; c < 3; ++c) means.append(counts[c] ? number(sums[c] / counts[c]) : json::value());
  out("means") = std::move(means);

  frame = LoadedFrame{};
  reader.discard();
  json::serialize_options options;
  options.escape = false;
  options.inline_containers = true;
  std::printf("%s\n", out.to_string(options));
  return 0;
}

const bool registered = registerCommand({"load", "FILE [raw]", load});

}  // namespace
}  // namespace kelvo::probe
