#pragma once
// NodeColorCalibration: calibrates the color of a linear image in one "colorCalibration"
// pass: each channel's background is taken off, the rest scaled by the channel's gain,
// and the background's grey level put back. The gains come from three sliders or from
// the "Auto" operation, which plate-solves the input when it has no WCS, fetches the
// Gaia DR3 stars of the field, measures the image's stars on the GPU and solves
// photometric gains (nodeColorCalibrationAuto.cpp).
//
// Owns its shaders ("luma" through its LumaReadback), the result image and,
// while a run lasts, a counted reference to its input image. Gains always lie in
// [0.25, 4]. All state lives on the UI thread; the Auto road's background steps read
// only what they carry, the atomics (job counter, cancelling) and the photometry
// configuration, and run their GPU work on "gpu" through GpuService::runSync with the
// road's own shaders, images, detector and chunk state. Every posted step checks the
// job id and the node's liveness; the destructor waits for background steps in flight.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "astrometry/catalog.h"
#include "astrometry/diagonalPhotometry.h"
#include "astrometry/star.h"
#include "astrometry/wcsModel.h"
#include "gpu/gpuChunks.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"
#include "ui/view.h"

namespace kelvo {

class BackgroundMeasure;
class LumaReadback;
class GpuContext;
class GpuService;
class Shader;
class StarDetector;
class ThreadQueue;

namespace ui {
class OperationButton;
class Slider;
struct OperationState;
}  // namespace ui

class NodeColorCalibration : public Node {
public:
  static constexpr float kMinGain = 0.25f;
  static constexpr float kMaxGain = 4.0f;

  NodeColorCalibration(GpuContext& context, Catalog& catalog, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                       GpuService& gpuService);
  ~NodeColorCalibration() override;

  const char* typeName() const override { return "Color Calibration"; }
  const char* typeId() const override { return nodeTypes::colorCalibration; }
  float viewWidth() const override { return 130; }
  json::value writeSettings() const override;
  // Throws "color calibration settings are invalid" unless "gain" and
  // "backgroundMean" each hold three elements.
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  void buildView(ui::View& box) override;
  void releaseView() override;
  std::string viewportStatus() const override;
  bool viewportBusy() const override;
  void abortOperation() override;

  // Channel 0, 1 or 2; the value is clamped to [0.25, 4].
  void setGain(int channel, float value);
  bool identityGain() const;
  void setAutoProgress(std::string text, float value);
  // The card's "Auto": queued behind another node's operation, or started at once.
  void startAuto();
  void requestCancelAuto();
  void finishAuto(bool ok, const std::string& text, std::array<float, 3> gains, std::array<float, 3> background);
  void finishAutoCancelled();
  // Stores the WCS the output frames carry and marks the parameters changed.
  void setWcs(WCSModel wcs);
  void dropAutoImage();

  // The output hash for an input hash under the current gains and background means.
  uint64_t resultHash(uint64_t inputHash) const;

  // GPU thread steps of the Auto road, offered to tests and benchmarks: the input's
  // luminance read back, and the stars' aperture photometry (false when nothing
  // could be measured).
  std::vector<float> readLuma(Image& image);
  bool measurePhotometry(Image& image, std::vector<Star>& stars);

  const std::array<float, 3>& gains() const { return gain_; }
  const std::array<float, 3>& backgroundMeans() const { return background_; }
  const WCSModel& wcs() const { return wcs_; }
  bool running() const { return running_; }
  bool cancelling() const { return cancelling_.load(); }
  const std::string& progressText() const { return progressText_; }
  const std::string& errorText() const { return errorText_; }
  const ImageRef& resultImage() const { return result_; }
  ui::OperationButton* button() const;
  ui::Slider* slider(int channel) const;

private:
  // What the Auto button shows, read by the button whenever it is laid out or drawn.
  ui::OperationState autoState() const;

  // The Auto road, in order (nodeColorCalibrationAuto.cpp).
  void beginAuto();
  void solveTask(uint64_t jobId, ImageRef image, SkyFieldHint hint, std::shared_ptr<std::atomic<bool>> cancel);
  void continueWithWcs(ImageRef image, const WCSModel& wcs);
  void startCatalogQuery(uint64_t jobId, ImageRef image, WCSModel wcs);
  void handleCatalogResult(uint64_t jobId, ImageRef image, WCSModel wcs, CatalogQueryResult result);
  void runMeasure(uint64_t jobId, ImageRef image, WCSModel wcs, std::vector<CatalogObject> objects);

  void beginJob();
  void endJob();
  // Runs `task` on "background", counted as a job in flight.
  void postBackground(std::function<void()> task);
  // Runs `task` on "main" while the node lives and `jobId` is still current.
  void postCurrent(uint64_t jobId, std::function<void()> task);
  bool current(uint64_t jobId) const { return jobCounter_.load() == jobId; }
  void releaseRequests();

  GpuContext& context_;
  Catalog& catalog_;
  ThreadQueue& mainQueue_;
  ThreadQueue& backgroundQueue_;
  GpuService& gpuService_;
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
  // Fixed at construction, so other threads may copy it while the destructor drops
  // the token.
  const std::weak_ptr<const int> weakToken_ = token_;
  std::shared_ptr<Shader> calibrationShader_;
  std::shared_ptr<Shader> photometryShader_;
  ImageRef result_;
  std::unique_ptr<LumaReadback> luma_;
  ImageRef autoImage_;
  std::unique_ptr<StarDetector> detector_;
  std::unique_ptr<BackgroundMeasure> backgroundMeasure_;
  DiagonalPhotometry photometry_;
  std::shared_ptr<CatalogRequest> catalogRequest_;
  std::shared_ptr<std::atomic<bool>> solveCancel_;
  std::array<float, 3> gain_{1, 1, 1};
  std::array<float, 3> background_{0, 0, 0};
  WCSModel wcs_;
  ui::ViewRef sliders_[3];
  ui::ViewRef button_;
  std::string progressText_;
  float progressValue_ = -1;
  std::string errorText_;
  bool running_ = false;
  double startTime_ = 0;
  uint64_t startHash_ = 0;
  std::atomic<bool> cancelling_{false};
  std::atomic<uint64_t> jobCounter_{0};
  std::mutex jobMutex_;
  std::condition_variable jobsDone_;
  int jobsInFlight_ = 0;
  GpuChunkState chunks_;
};

}  // namespace kelvo
