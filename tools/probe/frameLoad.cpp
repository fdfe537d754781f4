// kelvo-probe load FILE [raw]: one frame loaded onto the GPU as a node loads it
// (demosaiced unless "raw"), with its size, label, Bayer phase, value scale, what
// told it and the noise it read in the frame's own numbers, sky and exposure data and the mean of each color channel over its finite
// values.
#include <algorithm>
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

constexpr int kBandFloats = 4 << 20;  // 16 MiB of pixels per read-back band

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
  out("exposure") = a.hasExposure ? json::value(a.exposureSec) : json::value();
  out("frameCount") = a.frameCount;
  out("subExposure") = a.hasSubExposure ? json::value(a.subExposureSec) : json::value();
  json::value& hint = out("hint");
  hint("hasRaDec") = a.hint.hasRaDec;
  hint("raHours") = a.hint.raHours;
  hint("decDeg") = a.hint.decDeg;
  hint("hasScale") = a.hint.hasScale;
  hint("scaleDegPerPixel") = a.hint.scaleDegPerPixel;
  hint("hasOptics") = a.hint.hasOptics;
  hint("focalLengthMm") = a.hint.focalLengthMm;
  hint("pixelSizeUm") = a.hint.pixelSizeUm;
  const WCSModel& w = a.wcs;
  json::value& wcs = out("wcs");
  wcs("ok") = w.ok;
  wcs("crval") = json::value{w.crval1, w.crval2};
  wcs("crpix") = json::value{w.crpix1, w.crpix2};
  wcs("cd") = json::value{w.cd11, w.cd12, w.cd21, w.cd22};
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

  // Read back in bands: a whole copy would double the process's memory.
  const int bandRows = std::max(1, kBandFloats / (frame.width * 4));
  std::vector<float> pixels(static_cast<size_t>(frame.width) * std::min(bandRows, frame.height) * 4);
  double sums[3] = {0, 0, 0};
  size_t counts[3] = {0, 0, 0};
  for (int row = 0; row < frame.height; row += bandRows) {
    const int rows = std::min(bandRows, frame.height - row);
    frame.image->readbackRows(row, rows, pixels.data());
    const size_t floats = static_cast<size_t>(frame.width) * rows * 4;
    for (size_t i = 0; i < floats; i += 4) {
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(pixels[i + c])) continue;
        sums[c] += pixels[i + c];
        ++counts[c];
      }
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
  out("scale") = valueScaleText(frame.scale);
  out("scaleGround") = scaleGroundText(frame.evidence.ground);
  out("scaleNoise") = double(frame.evidence.noise);
  out("astrometry") = astrometryJson(frame.astrometry);
  json::value means(json::type::array);
  for (int c = 0; c < 3; ++c) means.append(counts[c] ? json::value(sums[c] / counts[c]) : json::value());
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
