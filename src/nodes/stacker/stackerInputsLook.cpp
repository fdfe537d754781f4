// NodeDSOStacker: the look at the inputs that each Register and Integrate press starts.
// Reading every linked file's stamp takes a cold disk about 8 ms a file, so the files
// are read on "background" while the window answers; what they tell is settled on the
// UI thread, which then starts the job or says why it does not.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/threadQueue.h"
#include "fileIO/sequence.h"
#include "nodes/stacker/nodeDSOStacker.h"

namespace kelvo {

struct NodeDSOStacker::InputsLook {
  InputCheck unreadable;    // a file that cannot be read at all
  std::string serChanged;   // a SER file written since it was opened
  InputCheck masters;
  InputCheck registration;
};

void NodeDSOStacker::lookAtInputs(const char* job, std::function<void(uint64_t jobId)> next) {
  const uint64_t jobId = beginJob();
  {
    const std::lock_guard lock(mutex_);
    phase_ = checking;
    done_ = 0;
    cancelling_ = false;
    currentJob_ = jobId;
  }
  parametersDirty = true;
  if (!backgroundQueue_.running()) {
    integrateEnding();
    return;
  }
  // Read on "background": files of the same fingerprint under a new time are compared
  // whole, and a camera RAW file that differs is decoded until Cancel or closing.
  auto now = std::make_shared<LinkedInputs>(linkedInputs());
  now->cancelWith(cancel_);
  postBackground([this, job, jobId, cancel = cancel_, now, next = std::move(next)] {
    auto look = std::make_shared<InputsLook>();
    try {
      look->unreadable = firstUnreadableInput(*now);
      for (int i = 0; i < kStackerInputs && look->serChanged.empty(); ++i) {
        if (now->sequence(i) && now->sequence(i)->serChanged()) look->serChanged = now->sequence(i)->paths().front();
      }
      if (look->unreadable.verdict != InputCheck::unreadable && look->serChanged.empty()) {
        for (int i = 0; i < kStackerInputs; ++i) {
          if (now->sequence(i)) now->shared(i)->refresh();
        }
        look->masters = mastersCheck(*now);
        look->registration = registrationCheck(*now);
      }
    } catch (const std::exception& e) {
      // A look cancelled tells nothing, and settles nothing.
      if (!cancel->load())
        log_file::global().message("[stacker] %s: the files could not be looked at: %s", job, e.what());
      onMain(jobId, [this] { integrateEnding(); });
      return;
    }
    // The idle state again when the job does not start (an Integrate's ticket goes too).
    onMain(jobId, [this, job, jobId, cancel, now, look, next] {
      if (!jobAlive(jobId, cancel) || !settleInputsLook(job, *look, *now)) {
        integrateEnding();
        return;
      }
      next(jobId);
    });
  });
}

bool NodeDSOStacker::settleInputsLook(const char* job, const InputsLook& look, LinkedInputs& now) {
  // A file that cannot be read now (a disk not mounted, a file being copied) tells
  // nothing of what it holds: nothing made from it is dropped, and no job reads it.
  const auto unreadable = [this, job](const InputCheck& check) {
    noteRefusal(job, inputFileName(check) + " '" + check.path + "' cannot be read", unreadableInputNote(check));
    return false;
  };
  if (look.unreadable.verdict == InputCheck::unreadable) return unreadable(look.unreadable);
  if (!look.serChanged.empty()) {
    noteRefusal(job, "'" + look.serChanged + "' changed since it was opened: open it again",
                serChangedText(look.serChanged));
    return false;
  }
  {
    const std::lock_guard lock(mutex_);
    refusal_.clear();
  }
  const bool masters = settleMastersCheck("masters dropped", look.masters, now);
  const bool registration = settleRegistrationCheck("registration dropped", look.registration, now);
  // The outputs lose what was dropped at the next evaluation.
  if (!masters || !registration) parametersDirty = true;
  if (look.masters.verdict == InputCheck::unreadable) return unreadable(look.masters);
  if (look.registration.verdict == InputCheck::unreadable) return unreadable(look.registration);
  return true;
}

void NodeDSOStacker::noteRefusal(const char* job, const std::string& logged, std::string shown) {
  log_file::global().message("[stacker] %s: %s", job, logged.c_str());
  const uint64_t h = inputsHash();
  const std::lock_guard lock(mutex_);
  refusal_ = std::move(shown);
  refusalHash_ = h;
}

}  // namespace kelvo
