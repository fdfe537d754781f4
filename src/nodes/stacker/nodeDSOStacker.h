#pragma once
// NodeDSOStacker: the deep-sky stacking node. From a light sequence and optional flat
// and dark sequences it makes one stacked color image through two long jobs: the
// registration job (masters, per-frame detection, matching against a reference) and
// the integration job (kappa-sigma of debayered frames, or drizzle of raw mosaics).
// Their results live in the node's cache folder ("registration.bson", "stack.fit",
// "calibration.bson" with "dark.fit" and "flat.fit"), and the node feeds the frame
// strip while the application has it attached. The card and the strip read the job
// status from the node whenever they are laid out or drawn.
//
// Owns the engine objects (calibration masters, frame readers, detector, background
// measure, the frame register, integrators), the stack image and the job state.
// Threads: controls, outputs, the strip and every posted result run on the UI thread;
// a job's control flow runs on "background", its GPU work on "gpu" (GpuService::runSync)
// and the matching on the pool. The node mutex guards the job status, the register,
// the calibration flags and hashes, the files the registration and the masters were
// made from, the per-frame file astrometry and the cache folder the jobs write into; it is never held across a GPU wait, a file load or the
// matching. Results reach the UI thread through onMain, which drops them once the gate
// closed or a newer job began. The strip's frame loads run on the GPU thread one at a
// time (a NodeJob of their own), and the frame is handed to the preview on "main".
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "common/resultVersion.h"
#include "common/vecmath.h"
#include "gpu/imageRef.h"
#include "nodes/frameStripSource.h"
#include "nodes/node.h"
#include "nodes/nodeJob.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/stacker/inputStamps.h"
#include "nodes/preview/framePreview.h"
#include "stacking/dsoRegister.h"
#include "ui/frameStripBinding.h"
#include "ui/viewPtr.h"

namespace kelvo {

class BackgroundMeasure;
class CfaDrizzleStack;
class FrameCalibration;
class FrameReader;
class GpuContext;
class GpuService;
class PlacedKappaIntegration;
class Sequence;
class StarDetector;
class ThreadPool;
class ThreadQueue;

namespace ui {
class Button;
class Combo;
class OperationButton;
class Slider;
struct OperationState;
}  // namespace ui

class NodeDSOStacker : public Node, public FrameStripSource, public ui::FrameStripOwner {
public:
  enum Phase : int {
    idle = 0,
    buildingDark = 1,
    buildingFlat = 2,
    detecting = 3,
    matching = 4,
    integrateStats = 5,
    integrateRefine = 6,
    integrateClip = 7,
    // Register or Integrate pressed: the inputs are compared with what was made from
    // them, off the window's thread, before the job's own phases.
    checking = 8,
  };

  // Open from construction until the destructor begins; posted results hold it.
  struct Gate {
    std::atomic<bool> alive{true};
  };

  // One frame's sample for the strip's quality graph.
  struct FrameSample {
    float stars = 0;
    float roundness = 0;
    float fwhm = 0;
    float background = 0;
    bool measured = false;
    bool qualityOk = false;
    bool registered = false;
    std::string error;
  };

  // What the stack was made with.
  struct Integrated {
    bool present = false;
    int frameCount = 0;
    int reference = -1;
    int debayer = 0;
    float dropSize = 0.8f;
    DSOQualityThresholds thresholds;
    // The share of the stack's pixels that no frame covers (stackUncovered).
    float uncovered = 0;
    // The value scale of the lights, which the stack's values keep; Unknown for a
    // record written without it.
    ValueScale scale = ValueScale::Unknown;
    // Of "stack.fit" as last written or restored; empty when there is none.
    std::string stackDigest;
    // Of the stack's results against this program's (kStackResults).
    ResultAge age = ResultAge::current;
  };

  NodeDSOStacker(GpuContext& context, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, ThreadPool& pool,
                 GpuService& gpuService);
  ~NodeDSOStacker() override;

  const char* typeName() const override { return "DSO Stacker"; }
  const char* typeId() const override { return nodeTypes::dsoStacker; }
  float viewWidth() const override { return 150; }
  int settingsVersion() const override { return 4; }
  json::value writeSettings() const override;
  // Throws std::runtime_error "stacker settings are invalid" or "invalid debayer".
  void readSettings(const json::value& settings) override;
  void evaluate() override;
  void portsChanged() override { followStrip(); }
  void buildView(ui::View& box) override;
  void releaseView() override;
  std::string viewportStatus() const override;
  bool viewportBusy() const override;
  void cacheReady() override;
  void abortOperation() override;

  // Jobs (stackerRegister.cpp, stackerIntegrate.cpp).
  void start();
  void startIntegrate();
  void beginIntegrate();
  // Cancellation.
  void requestCancel();
  // Aborts and waits until no background task of the node is left.
  void cancelJobAndWait();

  void setDebayer(int index);
  void setDrizzleDropSize(float size);
  int debayer() const { return debayer_; }
  float dropSize() const { return dropSize_; }
  void publishStack();

  std::shared_ptr<Sequence> linkedSequence(int input) const;
  std::shared_ptr<Sequence> connectedSequence() const;
  uint64_t inputsHash() const;
  // `h` (the lights' identity) mixed with the identity of each linked flat and dark
  // sequence as `identity` gives it (0 for a link without one).
  uint64_t mixCalibrationInputs(uint64_t h, const std::function<uint64_t(const Sequence&)>& identity) const;
  void adoptInputs();
  int openingPhase(int phase) const;
  bool registeredFramesLackCfa() const;
  bool stackFresh() const;
  // Records what the new stack was made with; `uncovered` as stackUncovered, `scale`
  // the value scale of its lights.
  void noteStack(float uncovered, ValueScale scale);
  void tally();
  void clearRegistration();
  void dropStack();

  // Frame strip (stackerStrip.cpp).
  void attachStrip(ui::FrameStripDisplay& strip, FramePreview& preview, ShowFrame show, CloseStrip close) override;
  const Port& stripFrames() const override { return input(0); }
  void detachStrip() override;
  void stepStrip(int delta) override;
  void jumpStrip(bool last) override;
  void showFrame(int index) override;
  void setQualityThreshold(int metric, double value) override;
  void saveQualityThresholds() override;
  void resetQualityThreshold(int metric) override;
  void requestClose() override;
  // Closes the strip so that the viewport shows `result` (null: what it showed before).
  void closeStrip(const Port* result);
  ui::FrameStripContent stripContent() const override;
  // Closes the strip once the lights have no frames; shows the frame of new lights.
  void followStrip();
  // Has the chosen frame loaded from the next pass of the loop on (startFrameLoad);
  // nothing while the calibration masters are built (asked again once they are ready).
  void loadShownFrame();
  std::vector<vec4> frameColors(int count) const;
  std::vector<FrameSample> frameSamples(int count) const;
  DSOQualityThresholds qualityThresholds() const;
  ui::FrameSteps qualitySteps() const;

  // Cache files (stackerCache.cpp, stackerCalibrationCache.cpp).
  void storeRegistration(bool verbose);
  void loadRegistration();
  // A registration read from a cache written before the folders were left out of the
  // frames' identity: when its inputs hash is that of the linked inputs under the light
  // names it recorded, it takes `h` (their identity now), names the lights as they are
  // now and is written again; true then.
  bool adoptSpelledRegistration(uint64_t h);
  // Whether the registration holds for the inputs linked now: their files compared with
  // what it was made from (inputStamps), unless `always` is false and these sequences
  // were compared before; the check's verdict settled as settleRegistrationCheck does.
  // False when it cleared the registration.
  bool checkRegisteredInputs(const char* cleared, LinkedInputs& now, bool always);
  // The registration's record against the inputs linked now (any thread; unproven when
  // there is nothing to compare).
  InputCheck registrationCheck(LinkedInputs& now) const;
  // UI thread: a file that holds another picture clears the registration, with the file
  // and `cleared` (the log's lead) in the log: false then. One that cannot be loaded
  // keeps it, undecided, with the file named in the viewport, until the next look.
  // Files that hold the pictures registered under new times or another identity give
  // the registration their stamps and identity. A registration kept without stamps
  // holds while its files are unchanged since it was written, and keeps its record.
  bool settleRegistrationCheck(const char* cleared, const InputCheck& check, LinkedInputs& now);
  // The same for the masters, which are dropped with `dropped` in the log.
  InputCheck mastersCheck(LinkedInputs& now) const;
  bool settleMastersCheck(const char* dropped, const InputCheck& check, LinkedInputs& now);
  // The linked lights, flats and darks.
  LinkedInputs linkedInputs() const;
  // The same for a check on the window's thread, which reads no file whole: a night
  // touched whole would hold the window for as long as its files take to read, and a
  // changed camera RAW file for as long as its decoder runs, so such files are left to
  // the next look (lookAtInputs) and what was made from them kept.
  LinkedInputs windowInputs() const;
  json::value writeRegistration() const;
  // Throws std::runtime_error with the texts of the registration file's checks.
  void readRegistration(const json::value& value);
  // "stack.fit" as written into the cache folder: its path and digest, both empty
  // when nothing was written.
  struct StoredStack {
    std::string path;
    std::string digest;
  };
  // Writes `image` as "stack.fit" into the cache folder and takes its digest, both on
  // the GPU thread; any thread (a failure is logged and leaves both empty).
  StoredStack writeStackFile(const ImageRef& image, const FrameAstrometry& astrometry) const;
  // Writes the node's stack and records its digest; UI thread.
  void storeStack();
  // Records the digest of a stack the integration job wrote, unless the cache folder
  // has moved since (the job's end then writes into the new one).
  void adoptStoredStack(const StoredStack& stored);
  // Writes the stack, the registration and the masters the node holds into `folder`,
  // one it was given while a job ran and has left since (a project saved meanwhile):
  // what the job's end would have written there, had the node stayed. UI thread, idle.
  void fillLeftFolder(const std::string& folder);
  void loadStack();
  void storeCalibration();
  // Writes "calibration.bson" for the masters in the folder, with their digests; any
  // thread. Throws error_t "failed to write %s".
  void writeMastersRecord(const std::string& folder) const;
  bool loadCalibration();
  void dropCalibration();

  // State, for the card, the strip and tests; each reads under the node mutex.
  int phase() const;
  // Frames (or calibration frames) the current phase has done.
  int phaseDone() const;
  bool registered() const;
  // Why the last registration of the linked inputs failed; empty after a success, a new
  // start or other inputs.
  std::string registerFailure() const;
  int frameCount() const;
  int usableCount() const;
  int referenceIndex() const;
  bool calibrationReady() const;
  uint64_t registeredInputsHash() const;
  const ImageRef& stack() const { return stack_; }
  const FrameAstrometry& stackAstrometry() const { return stackAstrometry_; }
  const Integrated& integrated() const { return integrated_; }
  uint64_t stackGeneration() const { return stackGeneration_; }
  bool framesShown() const { return framesShown_; }
  bool integrateTicketHeld() const { return integrateTicketHeld_; }
  // The register, for reading under the node mutex.
  const DsoRegister& frameRegister() const { return register_; }
  std::mutex& mutex() const { return mutex_; }

  // The card's controls, null until buildView.
  ui::Button* showFramesButton() const;
  ui::OperationButton* registerButton() const;
  ui::OperationButton* integrateButton() const;
  ui::Combo* debayerCombo() const;
  ui::Slider* dropSizeSlider() const;

private:
  // The job status as the card shows it.
  struct CardStatus {
    int phase = idle;
    float fraction = 0;  // of the phase
    int usable = 0;
    int strip = 0;
    int strips = 1;
    uint64_t registeredHash = 0;
    uint64_t keptHash = 0;
    bool cancelling = false;
    bool registered = false;
    bool lackCfa = false;
    bool fresh = false;
    bool calibrationReady = false;
    bool registering = false;
    bool integrating = false;
    bool waiting = false;  // queued behind another node's operation
  };
  CardStatus cardStatus() const;
  // What the card's controls show, read whenever they are laid out or drawn.
  ui::OperationState registerState() const;
  ui::OperationState integrateState() const;
  bool settingsEditable() const;
  // Wakes the user-interface thread so that the card shows the job's progress.
  void showProgress(uint64_t jobId);

  // The cache folder as the jobs see it: any thread.
  std::string cacheFolder() const;
  std::string cachePath(const char* file) const;
  void removeCacheFile(const std::string& path) const;
  static bool cacheFileExists(const std::string& path);
  // The light frame size: the reference light's as registered (per-frame `astrometry`),
  // else the lights' locked size; 0 x 0 when neither is known.
  void lightFrameSize(const std::vector<FrameAstrometry>& astrometry, int reference, int& width, int& height) const;
  // Throws error_t unless "stack.fit" at path fits the registered lights and has the
  // recorded digest.
  void checkStackFile(const std::string& path) const;
  // Whether "calibration.bson" and the masters it names are in the cache folder.
  bool mastersStored() const;
  // Whether the integrated block was made with the registration, thresholds and
  // settings the node has now. Under the node mutex.
  bool integratedCurrent() const;
  void resetIntegrated();
  void resetRegistrationState();

  // Thread rules.
  uint64_t beginJob();
  void onMain(uint64_t jobId, std::function<void()> fn);
  void postBackground(std::function<void()> fn);
  void finishBackground();
  bool jobAlive(uint64_t jobId, const std::shared_ptr<std::atomic<bool>>& cancel) const;
  // The idle state after a job, under the node mutex; releases the cancel flag, shows
  // a frame chosen in the strip that the job kept from loading and fills a cache folder
  // that moved while the job ran.
  void settleIdle();
  // Starts loading the chosen frame unless the preview holds it, a load is on its way
  // (its arrival starts the next) or the calibration masters hold the GPU thread.
  void startFrameLoad();
  bool mastersBuilding() const;
  // A strip frame load of `generation` arrived on "main".
  void frameLoaded(uint64_t generation, FramePreview::Loaded loaded);
  // "night.ser changed since it was opened: open it again", for the SER file at `path`.
  static std::string serChangedText(const std::string& path);

  // The look at the inputs a Register or Integrate press starts (phase checking): the
  // files' stamps read, the sequences refreshed and the records compared on
  // "background", then settled on the UI thread, where `next` starts the job unless a
  // linked file cannot be read or a SER file changed since it was opened (the reason
  // after `job` in the log and the viewport, nothing dropped). What was made from files
  // that now hold other pictures is dropped first.
  void lookAtInputs(const char* job, std::function<void(uint64_t jobId)> next);
  struct InputsLook;
  bool settleInputsLook(const char* job, const InputsLook& look, LinkedInputs& now);
  // Logs "[stacker] <job>: <logged>" and shows `shown` for the inputs linked now.
  void noteRefusal(const char* job, const std::string& logged, std::string shown);
  // Takes the digest of light file `file`'s bytes into the registration's record.
  void recordLightContent(size_t file);
  // The job a look let start.
  void beginRegister(uint64_t jobId);
  void beginIntegrateJob(uint64_t jobId);

  // Registration job.
  void runRegister(uint64_t jobId, std::shared_ptr<std::atomic<bool>> cancel, uint64_t inputsHash);
  // GPU thread: the masters the job needs, kept or built; masters built move the job on
  // to phase `next` and show the frame chosen in the strip meanwhile. False when
  // cancelled.
  bool prepareCalibration(const std::shared_ptr<std::atomic<bool>>& cancel, int next);
  void reportMaster(bool dark, int done, int total);
  void registerFrames(uint64_t jobId, const std::shared_ptr<std::atomic<bool>>& cancel, bool& abort,
                      double seconds[3]);
  void restoreEnding();
  void failureEnding(uint64_t inputsHash, const std::string& reason);
  // A registration that measured every frame but found no reference: the records stay
  // for the strip and the log, the node stays unregistered.
  void refuseRegistration(uint64_t inputsHash, const std::string& reason);
  void completeRegistration(uint64_t inputsHash);

  // Integration job.
  void runIntegrate(uint64_t jobId, std::shared_ptr<std::atomic<bool>> cancel);
  void releaseIntegrate();
  void releaseIntegrateTicket();
  void integrateEnding();

  GpuContext& context_;
  ThreadQueue& mainQueue_;
  ThreadQueue& backgroundQueue_;
  ThreadPool& pool_;
  GpuService& gpuService_;

  std::shared_ptr<Sequence> lights_;
  std::shared_ptr<Sequence> flats_;
  std::shared_ptr<Sequence> darks_;

  std::unique_ptr<FrameCalibration> calibration_;
  std::unique_ptr<FrameReader> reader_;
  std::unique_ptr<StarDetector> detector_;
  std::unique_ptr<BackgroundMeasure> background_;
  DsoRegister register_;
  std::unique_ptr<PlacedKappaIntegration> kappa_;
  std::unique_ptr<CfaDrizzleStack> drizzle_;
  std::unique_ptr<FrameReader> integrateReader_;

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  mutable std::mutex mutex_;

  // Job status (node mutex).
  int phase_ = idle;
  int done_ = 0;
  int masterTotal_ = 0;
  int integrateTotal_ = 0;
  int stripIndex_ = 0;
  int stripCount_ = 1;
  bool registered_ = false;
  bool cancelling_ = false;
  int frameCount_ = 0;
  int usableCount_ = 0;
  int referenceIndex_ = -1;
  std::string registerFailure_;
  uint64_t registerFailureHash_ = 0;  // the inputs it failed on
  // Why the last Register or Integrate did not start (lookAtInputs), or why the
  // registration is kept undecided (settleRegistrationCheck), shown for the
  // inputs it was refused on until a job starts.
  std::string refusal_;
  uint64_t refusalHash_ = 0;
  // The inputs hash at which the registration was kept though a file that differs from
  // it could not be loaded: Integrate may look again.
  uint64_t keptHash_ = 0;

  int debayer_ = 0;
  float dropSize_ = 0.8f;
  std::vector<std::string> lightPaths_;
  // The files the registration was made from (node mutex): its lights' stamps, one per
  // light file, and its masters' flats and darks.
  MadeFrom registeredFrom_;
  // The flats and darks the masters were made from, and their files' digests as written
  // (node mutex).
  MadeFrom mastersFrom_;
  std::string darkDigest_;
  std::string flatDigest_;
  uint64_t registeredHash_ = 0;
  uint64_t calibrationGeneration_ = 0;
  uint64_t flatsHash_ = 0;
  uint64_t darksHash_ = 0;
  bool calibrationReady_ = false;
  bool calibrationSaved_ = false;
  std::vector<FrameAstrometry> fileAstrometry_;
  // Node::cacheDirectory, for the GPU thread's writes while the UI thread may move it.
  std::string folder_;

  // UI thread. The quality thresholds of the node's settings: the project's, then the
  // user's from the strip; none (the automatic ones) before either and after a
  // registration. A registration restored from the cache is graded with these, never
  // with the cache's own, and a running job leaves them.
  std::optional<DSOQualityThresholds> settingThresholds_;
  // The folders the node was given while a job ran, in order: the job's end fills
  // each (one per project saved meanwhile).
  std::vector<std::string> foldersBehind_;
  // The linked lights, flats and darks last found to hold what was registered.
  std::array<std::weak_ptr<Sequence>, kStackerInputs> checkedInputs_;

  std::atomic<uint64_t> jobCounter_{0};
  std::shared_ptr<std::atomic<bool>> cancel_;
  uint64_t currentJob_ = 0;

  std::mutex pendingMutex_;
  std::condition_variable pendingWake_;
  int pending_ = 0;

  // Frame strip binding.
  ui::FrameStripDisplay* strip_ = nullptr;
  FramePreview* preview_ = nullptr;
  ShowFrame showCallback_;
  CloseStrip closeCallback_;
  std::shared_ptr<Sequence> shownSequence_;
  int shownIndex_ = -1;
  // Why the frame the strip shows could not be read; empty when it was.
  std::string stripFailure_;
  NodeJob frameLoads_;
  bool loadAsked_ = false;  // a start is posted to "main"

  ImageRef stack_;
  FrameAstrometry stackAstrometry_;
  Integrated integrated_;
  uint64_t stackGeneration_ = 0;

  ui::ViewPtr<ui::Button> showButton_;
  ui::ViewPtr<ui::OperationButton> registerButton_;
  ui::ViewPtr<ui::OperationButton> integrateButton_;
  ui::ViewPtr<ui::Combo> debayerCombo_;
  ui::ViewPtr<ui::Slider> dropSlider_;

  bool framesShown_ = false;
  bool integrateTicketHeld_ = false;
};

}  // namespace kelvo
