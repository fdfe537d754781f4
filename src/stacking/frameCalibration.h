#pragma once
// FrameCalibration: the stacker's master dark and master flat with the frame layout
// they were made for, built from raw dark and flat frames by kappa-sigma integration
// and applied to raw light frames on the GPU while they load.
//
// Owns its own frame reader and integrator (replaced after each master so their GPU
// memory goes back), a demosaicer made only while a view is made, the masters (pool
// images and host copies), their demosaiced views (CFA layouts only), a 1 x 1
// placeholder bound in place of a missing master, the "frameCalibration" shader, the
// "flatFrameLight" shader that leaves out what of each flat frame has no light with the
// buffer it counts those pixels in, and the flat's per-channel level. Invariant:
// has-dark / has-flat are set exactly when that master exists, on the GPU or as a host
// copy of the layout's size. One mutex guards the masters, views, host copies and
// flags; `prepare` and `buildMaster` run without it while nobody else uses the object.
// `apply` runs on the thread that loads frames, the accessors may come from another.
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "fileIO/loadCalibration.h"
#include "fileIO/valueScale.h"
#include "gpu/gpuBuffer.h"
#include "gpu/imageRef.h"

namespace kelvo {

class FrameReader;
class GpuBatch;
class GpuContext;
class Image;
class KappaStack;
class RcdDebayer;
class Sequence;
class Shader;

class FrameCalibration : public LoadCalibration {
public:
  // The geometry every calibrated frame must have.
  struct Layout {
    int width = 0;
    int height = 0;
    bool cfa = false;
    int phaseX = 0;
    int phaseY = 0;
    int planes = 0;  // colorPlanes; 0: not known (a cache written without it), not checked
    // The lights' value scale, which darks must share; Unknown (a cache written without
    // it) is not checked.
    ValueScale scale = ValueScale::Unknown;
  };
  // The lights' scale and the sky they show in it: the level of its background and
  // its noise (0 when not measured), which a dark whose own numbers leave its scale
  // open is weighed against.
  struct LightSky {
    ValueScale scale = ValueScale::Unknown;
    float level = 0;
    float noise = 0;
  };
  // What a calibration cache stores besides the pixels.
  struct Cache {
    Layout layout;
    vec3 flatMean{1, 1, 1};
    bool hasDark = false;
    bool hasFlat = false;
  };

  // (dark, frames done, frames in all): three passes over each master's frames.
  using Progress = std::function<void(bool dark, int done, int total)>;

  explicit FrameCalibration(GpuContext& context);
  ~FrameCalibration() override;
  FrameCalibration(const FrameCalibration&) = delete;
  FrameCalibration& operator=(const FrameCalibration&) = delete;

  // Builds the masters of the given darks and flats (either may be null or empty) for
  // the layout of the first readable light. False when cancelled (a master finished
  // before stays). Throws error_t "lights sequence is empty", "no readable light
  // frame", "master dark has no finite values", "master flat normalization failed" and
  // buildMaster's texts. Pixels a master leaves without data are logged.
  //
  // A master pixel that no frame gave a finite value is NaN; such a dark pixel, and a
  // flat pixel without light (flatLight.h: a masked row, a hole of zeros, a dead
  // photosite), give the lights no data there, as a rejected sample has none.
  bool prepare(const std::shared_ptr<Sequence>& lights, const std::shared_ptr<Sequence>& flats,
               const std::shared_ptr<Sequence>& darks, const std::atomic<bool>* cancel,
               const Progress& progress);
  // One master, kappa-sigma integrated from the raw frames (NaN where no frame has a
  // finite value; a flat frame's values without light, judged by its own levels, are
  // left out); empty when cancelled.
  // Throws "%s sequence is empty", "%s frame %d is empty" (counted from 1),
  // validateFrame's texts and, for darks, validateScale's with `sky`.
  ImageRef buildMaster(Sequence& sequence, const char* label, const Layout& layout,
                       const std::atomic<bool>* cancel, bool dark, const Progress& progress,
                       const LightSky& sky);
  // The level of each Bayer color (or color channel) of a host flat of the layout's
  // size, as flatLightLevel finds it; throws "master flat is missing" for one of another
  // size.
  vec3 flatLevel(const std::vector<float>& hostFlat) const;
  // Whether `levels` are exactly what flatLevel gives for a host flat of the layout's
  // size, found in one pass without sorting; false for a flat of another size.
  static bool flatLevelsMatch(const Layout& layout, const std::vector<float>& hostFlat, vec3 levels);
  // The master demosaiced at the layout's phase for a CFA layout, else nothing.
  void makeView(ImageRef& view, const ImageRef& master);

  // The demosaiced view when there is one, else the master.
  ImageRef darkImage() const;
  ImageRef flatImage() const;
  ImageRef darkMaster() const;
  ImageRef flatMaster() const;
  // Reads the masters back into host copies that are missing.
  void retainHost();
  // Keeps only host copies of the masters.
  void park();
  // Brings parked masters (and their views) back onto the GPU.
  void ensureResident();
  // "dark.fit" and "flat.fit" of the present masters in folder (created when missing).
  // Throws "calibration master is missing" and the FITS writer's failures.
  void writeMasters(const std::string& folder);

  // Takes masters as host copies (width x height x 4 floats each, empty for none) with
  // their layout; the GPU images are made when first needed. Refused (false, nothing
  // changed) unless the size is positive, each flag matches a non-empty vector and each
  // vector has the full size.
  bool restore(std::vector<float> darkPixels, std::vector<float> flatPixels, const Cache& cache);
  // Forgets both masters and the layout.
  void reset();
  Cache cache() const;
  // Whether a master is on the GPU.
  bool resident() const;

  // Calibrates a raw light frame (RGBA 32-bit float, a mosaic holding its value in red,
  // green and blue) in place: (light - dark) / (flat / flatMean of the pixel's channel),
  // NaN (no data) where the dark is not finite or the flat has no light (flatLight.h). Nothing without masters. Recorded into batch (open) when given,
  // else submitted and waited for. Throws validateFrame's texts with "light" and `frame`.
  void apply(Image& image, int frame, int planes, bool cfa, int phaseX, int phaseY, GpuBatch* batch) override;

  // Throws error_t "%s frame %d has size %dx%d, expected %dx%d", "%s frame %d has
  // incompatible CFA layout", "%s frame %d has incompatible CFA phase" or "%s frame %d
  // has %s, expected %s" (the color planes as colorPlanesText gives them). `index`
  // counts from 0; the texts count from 1, as the frame strip does.
  static void validateFrame(const char* label, int index, const Layout& layout, int width,
                            int height, int planes, bool cfa, int phaseX, int phaseY);
  // Throws error_t "%s frame %d has %s, expected %s" (the scales as valueScaleText
  // gives them, the frame counted from 1) when the frame's scale and the lights' are
  // known and differ. A frame whose own numbers are certain of its scale (`evidence`)
  // has it. Otherwise its scale is what the lights' sky shows in the units the frame
  // is applied in: above that sky or much noisier than it (a calibrated sky far below
  // zero) it is camera units under 0-1 lights; far quieter than any dark of camera
  // units, it is 0-1 under camera lights; else it shares the lights' (`scale`, as its
  // sequence judged it, where it lies above a camera sky). Without the sky's noise, a
  // frame without structure whose values lie within the unit bounds is taken in the
  // lights' scale.
  static void validateScale(const char* label, int index, const LightSky& sky, ValueScale scale,
                            const ScaleEvidence& evidence);

private:
  // Makes the values of a flat frame without light over its own levels NaN, in place;
  // returns how many pixels have such a value.
  size_t leaveOutWithoutLight(Image& flatFrame, const Layout& layout, vec3 levels);
  // Each returns whether it had to upload a master; under the mutex.
  bool makeResident();
  void makeViews();
  void captureHost();

  GpuContext& context_;
  std::unique_ptr<FrameReader> reader_;
  std::unique_ptr<KappaStack> stack_;
  std::shared_ptr<Shader> shader_;
  std::shared_ptr<Shader> flatFrameShader_;
  GpuBuffer withoutLight_;
  std::unique_ptr<RcdDebayer> debayer_;
  ImageRef placeholder_;
  ImageRef dark_;
  ImageRef flat_;
  ImageRef darkView_;
  ImageRef flatView_;
  vec3 flatMean_{1, 1, 1};
  Layout layout_;
  std::vector<float> darkHost_;
  std::vector<float> flatHost_;
  mutable std::mutex mutex_;
  bool hasDark_ = false;
  bool hasFlat_ = false;
};

}  // namespace kelvo
