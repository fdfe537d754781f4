#include "nodes/stacker/inputStamps.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/format.h"
#include "fileIO/sequence.h"
#include "nodes/stacker/lightFingerprint.h"

namespace kelvo {

namespace {

int64_t nanoseconds(const struct timespec& time) { return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec; }

// Whether the file changed at or after `ns` (a file that is gone changed too).
bool changedSince(const std::string& path, int64_t ns) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 || nanoseconds(info.st_ctim) >= ns;
}

const char* inputName(int input) { return input == lightsInput ? "light" : input == flatsInput ? "flat" : "dark"; }

}  // namespace

int64_t fileModifiedNs(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? nanoseconds(info.st_mtim) : 0;
}

MadeFrom MadeFrom::unstamped(int64_t writtenNs) {
  MadeFrom made;
  made.stamped = false;
  made.writtenNs = writtenNs;
  return made;
}

LinkedInputs::LinkedInputs(std::array<std::shared_ptr<Sequence>, kStackerInputs> sequences)
    : sequences_(std::move(sequences)) {
  for (std::shared_ptr<Sequence>& sequence : sequences_) {
    if (sequence && sequence->count() < 1) sequence.reset();
  }
}

const std::vector<FileStamp>& LinkedInputs::stamps(int input) {
  std::optional<std::vector<FileStamp>>& stamps = stamps_[size_t(input)];
  if (stamps) return *stamps;
  stamps.emplace();
  if (const Sequence* frames = sequence(input)) {
    // The times first: a file written while its print is read shows as changed.
    std::vector<int64_t> times;
    for (const std::string& path : frames->paths()) times.push_back(fileModifiedNs(path));
    const std::vector<uint64_t> prints = lightFingerprints(*frames);
    for (size_t i = 0; i < prints.size(); ++i)
      stamps->push_back(prints[i] == 0 ? FileStamp{} : FileStamp{times[i], prints[i]});
  }
  return *stamps;
}

MadeFrom LinkedInputs::madeFrom(unsigned inputs) {
  MadeFrom made;
  for (int input = 0; input < kStackerInputs; ++input) {
    if (inputs & (1u << input)) made.files[size_t(input)] = stamps(input);
  }
  return made;
}

InputCheck checkMadeFrom(const MadeFrom& made, LinkedInputs& now, unsigned inputs, unsigned required) {
  InputCheck check;
  for (int input = 0; input < kStackerInputs; ++input) {
    if ((required & (1u << input)) && !now.sequence(input)) {
      check.verdict = InputCheck::unproven;
      return check;
    }
  }
  for (int input = 0; input < kStackerInputs; ++input) {
    if (!(inputs & (1u << input)) || !now.sequence(input)) continue;
    const std::vector<FileStamp>& stamps = now.stamps(input);
    if (std::find(stamps.begin(), stamps.end(), FileStamp{}) != stamps.end()) {
      check.verdict = InputCheck::unreadable;
      return check;
    }
  }
  for (int input = 0; input < kStackerInputs; ++input) {
    const Sequence* frames = now.sequence(input);
    if (!(inputs & (1u << input)) || !frames) continue;
    const std::vector<std::string>& paths = frames->paths();
    std::vector<InputCheck::Change> changes;
    std::vector<int> at;
    if (made.stamped) {
      const std::vector<FileStamp>& recorded = made.files[size_t(input)];
      if (recorded.size() != paths.size()) continue;
      const std::vector<FileStamp>& stamps = now.stamps(input);
      for (size_t i = 0; i < paths.size(); ++i) {
        if (stamps[i] == recorded[i]) continue;
        at.push_back(int(i));
        changes.push_back(stamps[i].print != recorded[i].print ? InputCheck::otherPicture : InputCheck::writtenAgain);
      }
    } else {
      for (size_t i = 0; i < paths.size(); ++i) {
        if (!changedSince(paths[i], made.writtenNs)) continue;
        at.push_back(int(i));
        changes.push_back(InputCheck::changedSince);
      }
    }
    if (at.empty()) continue;
    check.verdict = InputCheck::changed;
    check.change = changes.front();
    check.input = input;
    check.index = at.front();
    check.differing = int(at.size());
    check.files = int(paths.size());
    check.path = paths[size_t(at.front())];
    return check;
  }
  return check;
}

InputCheck firstUnreadableInput(LinkedInputs& now) {
  InputCheck check;
  for (int input = 0; input < kStackerInputs; ++input) {
    if (!now.sequence(input)) continue;
    const std::vector<FileStamp>& stamps = now.stamps(input);
    const auto at = std::find(stamps.begin(), stamps.end(), FileStamp{});
    if (at == stamps.end()) continue;
    check.verdict = InputCheck::unreadable;
    check.input = input;
    check.index = int(at - stamps.begin());
    check.files = int(stamps.size());
    check.path = now.sequence(input)->paths()[size_t(check.index)];
    return check;
  }
  return check;
}

std::string inputFileName(const InputCheck& check) {
  return format_string("%s %d", inputName(check.input), check.index + 1);
}

std::string changedInputText(const InputCheck& check, bool masters) {
  const char* name = inputName(check.input);
  const char* how = "";
  switch (check.change) {
    case InputCheck::otherPicture:
      how = masters ? "holds another picture than the one the masters were made from"
                    : "holds another picture than the one registered";
      break;
    case InputCheck::writtenAgain:
      how = masters ? "was written again since the masters were made" : "was written again since it was registered";
      break;
    case InputCheck::changedSince:
      how = "changed after the cache, which kept no fingerprints, was written";
      break;
  }
  return format_string("%s %d '%s' %s (%d of %d %ss)", name, check.index + 1, check.path.c_str(), how,
                       check.differing, check.files, name);
}

}  // namespace kelvo
