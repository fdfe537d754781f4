/*
 * Reads the stamps of the sequences linked to the stacker and compares them with a stored record
 * of what a result was made from. LinkedInputs caches, per input and on first request, the stamps,
 * whole-file digests, load answers and earlier-style light prints, so one check reads each file at
 * most once. checkMadeFrom first stops at a missing required input or an unreadable file, then
 * collects each input's differing files and decides between them by trying to load them. madeFrom
 * and retimedMadeFrom build new records from the same caches, and the text helpers name the file a
 * check reports.
 */
#include "nodes/stacker/inputStamps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "common/error.h"
#include "common/format.h"
#include "fileIO/readFrameFile.h"
#include "fileIO/sequence.h"
#include "nodes/stacker/lightFingerprint.h"

namespace kelvo {

namespace {

int64_t nanoseconds(const struct timespec& time) { return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec; }

// Whether the file changed at or after `ns` (a file that is gone changed too, and is
// found unreadable first).
bool changedSince(const std::string& path, int64_t ns) {
  struct stat info {};
  // The comparison is >=, so a change stamped in the same nanosecond as the record's write counts
  // as changed.
  return ::stat(path.c_str(), &info) != 0 || nanoseconds(info.st_ctim) >= ns;
}

// Any number other than the lights or flats input, including one out of range, is named "dark".
const char* inputName(int input) { return input == lightsInput ? "light" : input == flatsInput ? "flat" : "dark"; }

}  // namespace

int64_t fileModifiedNs(const std::string& path) {
  struct stat info {};
  // A file that stat cannot read gets 0, the same time a FileStamp keeps for an unreadable file.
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
    // A sequence without frames is dropped here, so every later sequence(input) treats that input
    // as not linked.
    if (sequence && sequence->count() < 1) sequence.reset();
  }
}

const std::vector<FileStamp>& LinkedInputs::stamps(int input) {
  // The optional separates "not read yet" from "read and empty": it is filled before reading, so
  // an unlinked input caches an empty list and is not looked at again.
  std::optional<std::vector<FileStamp>>& stamps = stamps_[size_t(input)];
  if (stamps) return *stamps;
  stamps.emplace();
  if (const Sequence* frames = sequence(input)) {
    // The times first: a file written while its print is read shows as changed.
    std::vector<int64_t> times;
    for (const std::string& path : frames->paths()) times.push_back(fileModifiedNs(path));
    const std::vector<uint64_t> prints = lightFingerprints(*frames);
    // Print i is paired with the time of path i; a zero print marks an unreadable file, whose
    // stamp is then all zero, its time included.
    for (size_t i = 0; i < prints.size(); ++i)
      stamps->push_back(prints[i] == 0 ? FileStamp{} : FileStamp{times[i], prints[i], 0});
  }
  return *stamps;
}

uint64_t LinkedInputs::content(int input, size_t i) {
  std::vector<uint64_t>& contents = contents_[size_t(input)];
  const Sequence* frames = sequence(input);
  // An unlinked input or an index past its files gives 0, the same answer as a file that cannot be
  // read.
  if (!frames || i >= frames->paths().size()) return 0;
  contents.resize(frames->paths().size());
  // A zero entry means "not taken", so a file whose digest comes back 0 is read again on the next
  // call.
  if (contents[i] == 0) contents[i] = wholeFileDigest(frames->paths()[i]);
  return contents[i];
}

std::optional<bool> LinkedInputs::loads(int input, size_t i) {
  std::vector<int8_t>& loads = loads_[size_t(input)];
  const Sequence* frames = sequence(input);
  if (!frames || i >= frames->paths().size()) return false;
  loads.resize(frames->paths().size(), -1);
  if (loads[i] < 0) {
    const std::string& path = frames->paths()[i];
    // Returning here leaves the entry at -1, so a later check that may read whole files still
    // loads this one.
    if (!readsContents_ && frameFileLoadReadsWhole(path)) return std::nullopt;
    const bool loaded = frameFileLoads(path, cancel_.get());
    // A load the cancel ended tells nothing of the file.
    if (cancel_ && cancel_->load()) throw error_t("cancelled");
    // Stored only after the cancel test, so a cancelled load keeps no answer and is asked again
    // next time.
    loads[i] = loaded ? 1 : 0;
  }
  return loads[i] == 1;
}

const std::vector<uint64_t>& LinkedInputs::earlierLightPrints() {
  if (!earlierPrints_) {
    const Sequence* lights = sequence(lightsInput);
    // Cached even when empty, so lights without frames are not looked at again.
    earlierPrints_ = lights ? lightFingerprints(*lights, kEarlierFingerprintHead) : std::vector<uint64_t>{};
  }
  return *earlierPrints_;
}

MadeFrom LinkedInputs::madeFrom(unsigned inputs) {
  MadeFrom made;
  for (int input = 0; input < kStackerInputs; ++input) {
    if (!(inputs & (1u << input))) continue;
    // Copied rather than referenced, so the digests added below never enter the cached stamps that
    // checks compare against.
    std::vector<FileStamp> files = stamps(input);
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].readable()) files[i].content = content(input, i);
    }
    made.files[size_t(input)] = std::move(files);
  }
  return made;
}

namespace {

// The files of one input that differ from the record, with how.
struct Differing {
  std::vector<int> at;
  std::vector<InputCheck::Change> how;
  int retimed = 0;
  int unsettled = 0;
};

// compared is set true only for a stamped record whose file count matches the files linked now;
// the unstamped paths always set it false.
Differing differingFiles(const MadeFrom& made, LinkedInputs& now, int input, bool& compared) {
  Differing differing;
  const std::vector<std::string>& paths = now.sequence(input)->paths();
  const auto add = [&differing](size_t i, InputCheck::Change how) {
    differing.at.push_back(int(i));
    differing.how.push_back(how);
  };
  if (made.stamped) {
    const std::vector<FileStamp>& recorded = made.files[size_t(input)];
    // Example: a record of 3 lights against 4 linked now sets compared false and lists nothing,
    // leaving that input to the sequences' identities.
    compared = recorded.size() == paths.size();
    if (!compared) return differing;
    const std::vector<FileStamp>& stamps = now.stamps(input);
    for (size_t i = 0; i < paths.size(); ++i) {
      if (stamps[i].sameAs(recorded[i])) continue;
      // The same bytes under a new time hold the same picture. A record without the
      // content holds by the fingerprint, all it kept.
      if (stamps[i].print == recorded[i].print) {
        // The same fingerprint under a new time, but the recorded digest cannot be checked without
        // a whole read: counted as unsettled, not as differing.
        if (recorded[i].content != 0 && !now.readsContents()) {
          ++differing.unsettled;
          continue;
        }
        if (recorded[i].content == 0 || now.content(input, i) == recorded[i].content) {
          ++differing.retimed;
          continue;
        }
      }
      // Reached for another fingerprint, or for the same fingerprint with other content.
      add(i, InputCheck::otherPicture);
    }
    return differing;
  }
  compared = false;
  // Only the lights have earlier prints; flats and darks of an unstamped record always fall
  // through to the change times.
  const std::vector<uint64_t>* earlier = input == lightsInput ? &made.earlierLightPrints : nullptr;
  if (earlier && earlier->size() == paths.size()) {
    const std::vector<uint64_t>& prints = now.earlierLightPrints();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (prints[i] != (*earlier)[i]) add(i, InputCheck::otherPicture);
    }
    return differing;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (changedSince(paths[i], made.writtenNs)) add(i, InputCheck::changedSince);
  }
  return differing;
}

}  // namespace

InputCheck checkMadeFrom(const MadeFrom& made, LinkedInputs& now, unsigned inputs, unsigned required) {
  InputCheck check;
  for (int input = 0; input < kStackerInputs; ++input) {
    // All required inputs are tested before any file is read, so a missing one returns unproven
    // with no other field filled in.
    if ((required & (1u << input)) && !now.sequence(input)) {
      check.verdict = InputCheck::unproven;
      check.complete = false;
      return check;
    }
  }
  // An unreadable file takes precedence over any change, and complete is cleared since no file was
  // compared.
  if (InputCheck unread = firstUnreadableInput(now, inputs); unread.verdict == InputCheck::unreadable) {
    unread.complete = false;
    return unread;
  }
  for (int input = 0; input < kStackerInputs; ++input) {
    if (!(inputs & (1u << input))) continue;
    const Sequence* frames = now.sequence(input);
    if (!frames) {
      // Recorded, not linked now: the identities tell.
      if (!made.stamped || !made.files[size_t(input)].empty()) check.complete = false;
      continue;
    }
    bool compared = false;
    const Differing differing = differingFiles(made, now, input, compared);
    check.complete = check.complete && compared;
    check.retimed += differing.retimed;
    check.unsettled += differing.unsettled;
    if (differing.at.empty()) continue;
    const auto named = [&](InputCheck::Verdict verdict, size_t k) {
      check.verdict = verdict;
      check.change = differing.how[k];
      check.input = input;
      check.index = differing.at[k];
      check.differing = int(differing.at.size());
      check.files = int(frames->paths().size());
      check.path = frames->paths()[size_t(check.index)];
      return check;
    };
    // Another picture only once one loads: a file cut short or emptied by a copy under
    // way tells nothing of what it will hold, nor one the check may not read whole.
    std::optional<size_t> unloadable;
    int untold = 0;
    // Example: differing files 2, 5 and 7 where 2 cannot be told, 5 fails to load and 7 loads: k=0
    // counts one untold, k=1 marks 5 unloadable, k=2 returns changed naming file 7.
    for (size_t k = 0; k < differing.at.size(); ++k) {
      const std::optional<bool> loads = now.loads(input, size_t(differing.at[k]));
      if (!loads) {
        ++untold;
      } else if (*loads) {
        return named(InputCheck::changed, k);
      } else if (!unloadable) {
        unloadable = k;
      }
    }
    // Reached only when no differing file of this input loads; the first that failed is named.
    if (unloadable) return named(InputCheck::unreadable, *unloadable);
    // Untold files count as unsettled only when nothing in the input proved unreadable, and the
    // loop then moves on to the next input.
    check.unsettled += untold;
  }
  return check;
}

MadeFrom retimedMadeFrom(const MadeFrom& made, LinkedInputs& now, unsigned inputs) {
  MadeFrom retimed;
  for (int input = 0; input < kStackerInputs; ++input) {
    if (!(inputs & (1u << input)) || !now.sequence(input)) continue;
    std::vector<FileStamp> files = now.stamps(input);
    const std::vector<FileStamp>& recorded = made.files[size_t(input)];
    // Contents are copied by index over the shorter of the two lists; any further file keeps
    // content 0.
    for (size_t i = 0; i < files.size() && i < recorded.size(); ++i) files[i].content = recorded[i].content;
    retimed.files[size_t(input)] = std::move(files);
  }
  return retimed;
}

InputCheck firstUnreadableInput(LinkedInputs& now, unsigned inputs) {
  InputCheck check;
  for (int input = 0; input < kStackerInputs; ++input) {
    if (!(inputs & (1u << input)) || !now.sequence(input)) continue;
    const std::vector<FileStamp>& stamps = now.stamps(input);
    // The first stamp with a zero print is the first file that could not be read, in file order
    // within port order.
    const auto at = std::find_if(stamps.begin(), stamps.end(), [](const FileStamp& s) { return !s.readable(); });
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
  // The stored index counts from 0 and is shown from 1: flats index 1 gives "flat 2".
  return format_string("%s %d", inputName(check.input), check.index + 1);
}

std::string unreadableInputNote(const InputCheck& check) {
  std::string note = inputFileName(check) + " cannot be read";
  // Only the first letter is raised: "light 2 cannot be read" becomes "Light 2 cannot be read".
  note.front() = char(std::toupper(static_cast<unsigned char>(note.front())));
  return note;
}

std::string changedInputText(const InputCheck& check, bool masters) {
  const char* name = inputName(check.input);
  const char* how = "";
  switch (check.change) {
    case InputCheck::otherPicture:
      how = masters ? "holds another picture than the one the masters were made from"
                    : "holds another picture than the one registered";
      break;
    case InputCheck::changedSince:
      how = "changed after the cache, which kept no fingerprints, was written";
      break;
  }
  // The plural comes from appending "s" to the input name, giving e.g. "(1 of 3 lights)".
  return format_string("%s %d '%s' %s (%d of %d %ss)", name, check.index + 1, check.path.c_str(), how,
                       check.differing, check.files, name);
}

}  // namespace kelvo
