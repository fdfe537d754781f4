/*
 * Runs one StarNet split job. restore tries the persistent folder's cached split under a shared
 * claim. When that fails and an image is held, run makes a work folder, claims it exclusively if
 * it is persistent, and calls split to write the scaled input, run the tool and load both outputs.
 * A persistent run then writes the record and calls stored while the claim still holds, and clears
 * what a failed run left on every exit. Failures caught in run become result.error or result.miss.
 */
#include "nodes/starnet/starnetJob.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "common/platform.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/starnet/starnetFolder.h"
#include "nodes/starnet/starnetSplit.h"

namespace kelvo {

namespace {

// Log level from which the tool's backend lines are copied into the log.
constexpr int kToolLogLevel = 3;

void throwIfCancelled(const std::atomic<bool>& cancel) {
  if (cancel.load()) throw error_t("cancelled");
}

// Loads both outputs, scaled back by peak, on the GPU thread.
bool loadCached(GpuContext& context, GpuService& gpu, const std::filesystem::path& folder, int width, int height,
                double peak, NodeStarNet::SplitResult& result) {
  bool loaded = false;
  // peak is the load scale, undoing scaleToUnit's division: with peak 4, a sample the tool saw as
  // 0.25 comes back as 1.0.
  const auto scale = static_cast<float>(peak);
  gpu.runSync([&] {
    // Both loads run in one task on the GPU thread; starless is loaded only after stars loaded,
    // and loaded is false when either load fails.
    loaded = result.stars.load(context, (folder / "stars.fit").string(), width, height, scale) &&
             result.starless.load(context, (folder / "starless.fit").string(), width, height, scale);
  });
  return loaded;
}

}  // namespace

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool StarNetJob::restore(GpuContext& context, GpuService& gpu, const std::atomic<bool>& cancel, double& peak,
                         NodeStarNet::SplitResult& result) {
  // Only the persistent folder keeps splits between runs, so a temporary job has nothing to
  // restore.
  if (!persistent) return false;
  // Shared, so an exclusive run claim elsewhere keeps this read off half-written outputs; a
  // "cancelled" throw while waiting reaches run's catch.
  const starnet::FolderClaim claim(folder, starnet::FolderClaim::Use::restore, cancel);
  // With width and height 0, readCacheMeta accepts any stored size and fills them in.
  if (!claim.opened() || !starnet::readCacheMeta(folder, domain, hash, width, height, peak)) return false;
  try {
    if (!loadCached(context, gpu, folder, width, height, peak, result)) {
      throw error_t("cached StarNet output size does not match input");
    }
    log_file::global().message("[starnet] restored project cache");
    return true;
  } catch (const std::exception& failure) {
    log_file::global().warning("[starnet] cache ignored: %s", failure.what());
    // Clears any output that did load and resets peak, so run can fall through to a fresh split
    // from a clean state.
    result.stars.clear();
    result.starless.clear();
    peak = 1;
    return false;
  }
}

std::filesystem::path StarNetJob::makeWorkFolder() const {
  if (!persistent) {
    try {
      return makePrivateTempFolder(temporaryPrefix);
    } catch (const std::exception&) {
      // Any failure to make the private folder gets the same text as a failure to make the
      // persistent one.
      throw error_t("cannot create StarNet cache");
    }
  }
  starnet::makeDomainFolder(folder);
  return folder;
}

double StarNetJob::split(GpuContext& context, GpuService& gpu, const std::filesystem::path& work,
                         const std::atomic<bool>& cancel, NodeStarNet::SplitResult& result) {
  log_file& log = log_file::global();
  std::error_code error;
  // Checked before anything is removed, so a missing tool leaves the folder's files as they were.
  if (!std::filesystem::is_regular_file(executable, error)) throw error_t("StarNet is not installed");
  const std::filesystem::path in = work / "in.fit";
  const std::filesystem::path starless = work / "starless.fit";
  const std::filesystem::path stars = work / "stars.fit";
  // The record first: the outputs written from here on are not the ones it describes.
  std::filesystem::remove(work / "split.json", error);
  std::filesystem::remove(starless, error);
  std::filesystem::remove(stars, error);

  std::vector<float> pixels;
  // Four floats per pixel. The sizes are widened before multiplying: 40000 × 40000 × 4 would
  // overflow int.
  resizeLarge(pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  gpu.runSync([&] { image->readback(pixels.data()); });
  // The job drops its image reference once the pixels are on the host.
  image.reset();
  throwIfCancelled(cancel);
  const double peak = starnet::scaleToUnit(pixels);
  {
    // Scoped so the host pixels are released before the tool runs.
    HostImage scaled;
    scaled.assign(width, height, std::move(pixels));
    scaled.save(in.string(), astrometry);
  }
  throwIfCancelled(cancel);

  log.message("[starnet] split %s %dx%d peak=%.6g", starnet::domainName(domain), width, height, peak);
  // The tool's own folder is the working directory, and cancel is handed to runProcess.
  const ProcessResult run = runProcess(executable, starnet::toolArguments(in, starless, stars, domain),
                                       executable.parent_path(), cancel);
  if (log.level() >= kToolLogLevel) {
    for (const std::string& line : starnet::toolLogLines(run.output)) log.message("[starnet] %s", line.c_str());
  }
  if (run.exitCode != 0) {
    // The tool's output, made into one line, becomes the error. A zero exit without both files
    // still fails below.
    throw error_t("%s", starnet::exitText(run.output, static_cast<unsigned>(run.exitCode)).c_str());
  }
  if (!std::filesystem::exists(starless, error) || !std::filesystem::exists(stars, error)) {
    throw error_t("StarNet produced no output");
  }
  throwIfCancelled(cancel);
  if (!loadCached(context, gpu, work, width, height, peak, result)) {
    throw error_t("StarNet output size does not match input");
  }
  return peak;
}

void StarNetJob::run(GpuContext& context, GpuService& gpu, const std::atomic<bool>& cancel,
                     NodeStarNet::SplitResult& result) {
  // 1 is scaleToUnit's smallest peak, and restore resets to it on failure.
  double peak = 1;
  std::filesystem::path temporary;
  // A run in the persistent folder, claimed until the folder is cleared below.
  std::optional<starnet::FolderClaim> claim;
  try {
    const bool restored = restore(context, gpu, cancel, peak, result);
    // No cached split and no image to compute from is a miss, not an error.
    if (!restored && !withImage) {
      result.miss = true;
    } else {
      if (!restored) {
        const std::filesystem::path work = makeWorkFolder();
        if (persistent) {
          // Claimed after makeDomainFolder and before split removes anything, so no other run or
          // restore works in the folder meanwhile.
          claim.emplace(work, starnet::FolderClaim::Use::run, cancel);
          if (!claim->opened()) throw error_t("cannot create StarNet cache");
        } else {
          temporary = work;
        }
        peak = split(context, gpu, work, cancel, result);
      }
      // Checked for a restored split as well as a fresh one.
      if (result.stars.empty() || result.starless.empty()) throw error_t("StarNet output is not rgba");
      if (claim) {
        // Written only after both outputs loaded, so the record describes images that are in the
        // folder; claim is set only for a fresh persistent run.
        starnet::writeCacheMeta(folder, domain, hash, width, height, peak);
        if (stored) stored();
      }
      throwIfCancelled(cancel);
      log_file::global().message("[starnet] split ready%s in %.1fs", restored ? " (cached)" : "",
                                 steadyNow() - startSeconds);
    }
  } catch (const std::exception& failure) {
    // A job with an image reports every failure; a restore-only job reports only cancellation and
    // counts other failures as a miss.
    if (withImage) {
      result.error = failure.what();
    } else if (std::string(failure.what()) == "cancelled") {
      result.error = "cancelled";
    } else {
      result.miss = true;
    }
  }
  image.reset();
  // However the run ended, the folder keeps only a split it can restore.
  if (claim) claim->clearUnfinished();
  if (!temporary.empty()) {
    std::error_code error;
    std::filesystem::remove_all(temporary, error);
  }
}

}  // namespace kelvo
