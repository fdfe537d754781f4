#include "graxpert/gxInstall.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "common/format.h"
#include "common/httpClient.h"
#include "common/log.h"
#include "common/sha256.h"
#include "common/threadQueue.h"
#include "graxpert/gxModels.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// One install of the models: the model it is at (`index`, touched on "main" only) and
// the shared steps of its run. Every posted task and HTTP completion holds a share.
class InstallJob : public std::enable_shared_from_this<InstallJob> {
public:
  InstallJob(HttpClient& client, std::shared_ptr<InstallRun> run) : client_(client), run_(std::move(run)) {}

  // Checks the model at index, or finishes after the last one. On "main".
  void step() {
    if (run_->cancelled()) return;
    if (index_ >= gxModelCount()) {
      // The models it could fetch are in place; the others wait for the user's hand.
      if (const std::string hint = gxPlaceByHandHint(); !hint.empty()) {
        run_->finishInstall(false, hint);
        return;
      }
      log_file::global().message("[graxpert] models installed");
      run_->finishInstall(true, "");
      return;
    }
    const gxModelId id = gxModelAt(index_);
    run_->report(format_string("Checking %s", gxModelDescOf(id).label.c_str()));
    run_->background().post([self = shared_from_this(), id] { self->check(id); });
  }

private:
  // On "background": a present model with the expected digest is kept; a model the
  // table gives no size and digest for can only be placed by hand, so it is passed
  // over and named when the others are done.
  void check(gxModelId id) {
    if (run_->cancelled()) return;
    if (!gxModelChecked(id)) {
      postToMain([self = shared_from_this()] { self->next(); });
      return;
    }
    bool intact = false;
    if (gxModelPresent(id)) {
      std::string error;
      const std::string digest = sha256HexFile(gxModelPath(id).string(), error, &run_->cancelFlag());
      if (run_->cancelled() || error == "cancelled") return;
      intact = digest == gxModelDescOf(id).sha256;
    }
    postToMain([self = shared_from_this(), id, intact] {
      if (intact) {
        self->next();
      } else {
        self->download(id);
      }
    });
  }

  // On "main".
  void download(gxModelId id) {
    const gxModelDesc desc = gxModelDescOf(id);
    run_->report(format_string("Downloading '%s'", desc.label.c_str()));
    HttpOptions options;
    options.timeoutMs = 1200000;
    options.bodyLimit = uint64_t(512) << 20;
    options.maxRedirects = 5;
    std::weak_ptr<InstallRun> weakRun = run_;
    options.progress = [weakRun, label = desc.label](uint64_t received, uint64_t total) {
      const auto run = weakRun.lock();
      if (!run || run->cancelled()) return;
      if (total == 0) {
        run->report(format_string("Downloading '%s'", label.c_str()));
      } else {
        const size_t percent = static_cast<size_t>(std::min<uint64_t>(received * 100 / total, 100));
        run->report(format_string("Downloading '%s' %zu%%", label.c_str(), percent));
      }
    };
    run_->fetch(client_, desc.url, std::move(options), [self = shared_from_this(), id, desc](HttpResponse& response) {
      if (!response.ok) {
        self->run_->finishInstall(false, response.error.empty() ? "GraXpert download failed" : response.error);
        return;
      }
      if (response.body.size() != desc.size) {
        self->run_->finishInstall(false, format_string("downloaded %s has unexpected size", desc.label.c_str()));
        return;
      }
      auto body = std::make_shared<std::string>(std::move(response.body));
      self->run_->background().post([self, id, body] { self->store(id, *body); });
    });
  }

  // On "background": writes, verifies and moves the model into place.
  void store(gxModelId id, std::string& body) {
    if (run_->cancelled()) return;
    try {
      storeChecked(id, body);
    } catch (const std::exception& e) {
      run_->finishInstall(false, e.what());
    }
  }

  void storeChecked(gxModelId id, std::string& body) {
    const gxModelDesc desc = gxModelDescOf(id);
    const fs::path path = gxModelPath(id);
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    // The temporary is checked against the table's digest before it replaces the model.
    const auto verify = [&](const fs::path& temporary) -> std::string {
      run_->report(format_string("Verifying %s", desc.label.c_str()));
      std::string error;
      const std::string digest = sha256HexFile(temporary.string(), error, &run_->cancelFlag());
      if (run_->cancelled() || error == "cancelled") return "cancelled";
      if (digest.empty() || digest != desc.sha256) {
        return format_string("%s failed SHA-256 verification", desc.label.c_str());
      }
      return {};
    };
    // No cancellation lands while the model goes in place; after the last model the
    // install only finishes, so that one is claimed for good.
    const ChangeHold hold = id == gxModelAt(gxModelCount() - 1) ? ChangeHold::forGood : ChangeHold::untilEnded;
    const Placed placed = placeFile(path, body, run_->cancelFlag(), verify, ReplacingFile::kSyncFile,
                                    [this, hold] { return run_->claimChange(hold); });
    std::string().swap(body);
    if (placed.outcome == PlaceOutcome::placed) {
      log_file::global().message("[graxpert] installed %s", path.c_str());
      gxModelPresence(id).refresh();
    }
    // The model is read as it now is: a cancellation may come in.
    run_->endChange();
    switch (placed.outcome) {
      case PlaceOutcome::placed: break;
      case PlaceOutcome::cancelled: return;
      case PlaceOutcome::writeFailed:
        run_->finishInstall(false, format_string("failed to write %s", desc.label.c_str()));
        return;
      case PlaceOutcome::renameFailed:
        run_->finishInstall(false, format_string("failed to install %s", desc.label.c_str()));
        return;
      case PlaceOutcome::refused: run_->finishInstall(false, placed.text); return;
    }
    postToMain([self = shared_from_this()] { self->next(); });
  }

  void next() {
    ++index_;
    step();
  }

  // Runs task on "main" unless the session is cancelled by then.
  template <class Task>
  void postToMain(Task task) {
    if (run_->cancelled()) return;
    run_->main().post([run = run_, task = std::move(task)] {
      if (!run->cancelled()) task();
    });
  }

  HttpClient& client_;
  std::shared_ptr<InstallRun> run_;
  int index_ = 0;
};

}  // namespace

bool gxInstalled() {
  for (int i = 0; i < gxModelCount(); ++i) {
    if (!gxModelPresent(gxModelAt(i))) return false;
  }
  return true;
}

void gxInstall(HttpClient& client, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue, InstallProgress progress,
               InstallDone done, std::shared_ptr<gxInstallSession> session) {
  // A failed step may have removed a model on its way to replacing it.
  done = rereadBeforeDone(
      [] {
        for (int i = 0; i < gxModelCount(); ++i) gxModelPresence(gxModelAt(i)).refresh();
      },
      std::move(done));
  // No installed test here: even a complete set is hashed, and done comes through "main".
  auto run =
      beginInstall(mainQueue, backgroundQueue, std::move(progress), std::move(done), std::move(session), {});
  if (run) std::make_shared<InstallJob>(client, std::move(run))->step();
}

}  // namespace kelvo
