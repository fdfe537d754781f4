#pragma once
// What a stacker result was made from, file by file, and whether the files linked now
// are those: the one check of the lights, flats and darks that the stacker runs at each
// Register and each Integrate (so before any master is built or kept), and when it
// restores its cache.
//
// A file's stamp is its modification time and its fingerprint (lightFingerprint.h),
// with the digest of all its bytes where the result took it: a light, flat or dark
// replaced by a plain copy, or by another night's file keeping the name, size and time
// (cp -p, rsync -a, an archive) has another stamp. A file that differs from its stamp
// tells what it holds only once it loads as a frame: one cut short or emptied by a copy
// under way is unreadable, not another picture; one of the same bytes under a new time
// (touched, copied without its times, restored by a backup tool) holds the same picture.
// A record kept without stamps (by an earlier version) is proven by the lights'
// fingerprints that version kept, where it kept them, else by the files' change times
// (ctime), which no copy, archive or rewrite can set back.
//
// Plain values and functions; any thread (they read the files). A LinkedInputs belongs
// to one thread at a time.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

class Sequence;

// The stacker's inputs, in the order of its ports; masks of them for the check.
enum StackerInput : int { lightsInput = 0, flatsInput = 1, darksInput = 2 };
inline constexpr int kStackerInputs = 3;
constexpr unsigned inputBit(StackerInput input) { return 1u << input; }
inline constexpr unsigned kAllInputs = 0x7;

struct FileStamp {
  int64_t modifiedNs = 0;  // 0, with the print, when the file cannot be read
  uint64_t print = 0;      // lightFingerprint
  uint64_t content = 0;    // wholeFileDigest; 0 when not taken
  bool readable() const { return print != 0; }
  // The same time and fingerprint.
  bool sameAs(const FileStamp& other) const { return modifiedNs == other.modifiedNs && print == other.print; }
};

// The file's modification time in nanoseconds; 0 when it cannot be read.
int64_t fileModifiedNs(const std::string& path);

// What a result was made from.
struct MadeFrom {
  // Per input, the stamps of its files in order (a SER sequence: its one file); none
  // for an input the result did not read.
  std::array<std::vector<FileStamp>, kStackerInputs> files;
  // False for a record kept without stamps, written at `writtenNs`.
  bool stamped = true;
  int64_t writtenNs = 0;
  // An unstamped record's lights' fingerprints as the version that kept them read them
  // (kEarlierFingerprintHead), one per light file; none when it kept none.
  std::vector<uint64_t> earlierLightPrints;

  static MadeFrom unstamped(int64_t writtenNs);
};

// The sequences linked to the stacker now (null: not linked, or without frames), with
// their files' stamps read once, when first asked.
class LinkedInputs {
public:
  explicit LinkedInputs(std::array<std::shared_ptr<Sequence>, kStackerInputs> sequences);
  const Sequence* sequence(int input) const { return sequences_[size_t(input)].get(); }
  const std::shared_ptr<Sequence>& shared(int input) const { return sequences_[size_t(input)]; }
  // Each file's time and fingerprint, without its content digest.
  const std::vector<FileStamp>& stamps(int input);
  // The digest of all of file i's bytes now, read once; 0 when it cannot be read.
  uint64_t content(int input, size_t i);
  // Whether a check may read files whole (off the window's thread); a check that may
  // not leaves unsettled the files of the same fingerprint under a new time, and those
  // that differ whose loading only a whole read tells (frameFileLoadReadsWhole).
  bool readsContents() const { return readsContents_; }
  void leaveContents() { readsContents_ = false; }
  // The job's flag that ends a load under way (a camera RAW file's decoder).
  void cancelWith(std::shared_ptr<const std::atomic<bool>> cancel) { cancel_ = std::move(cancel); }
  // Whether file i loads as a frame now (frameFileLoads), asked once; none when only a
  // whole read tells and the check reads no file whole. Throws error_t "cancelled",
  // keeping no answer, once the cancel flag is set.
  std::optional<bool> loads(int input, size_t i);
  // The lights' fingerprints as kEarlierFingerprintHead gives them.
  const std::vector<uint64_t>& earlierLightPrints();
  // What a result made now from the inputs of the mask records, with each file's content.
  MadeFrom madeFrom(unsigned inputs);

private:
  std::array<std::shared_ptr<Sequence>, kStackerInputs> sequences_;
  std::array<std::optional<std::vector<FileStamp>>, kStackerInputs> stamps_;
  std::array<std::vector<uint64_t>, kStackerInputs> contents_;
  std::array<std::vector<int8_t>, kStackerInputs> loads_;  // -1 not asked, 0 no, 1 yes
  std::optional<std::vector<uint64_t>> earlierPrints_;
  bool readsContents_ = true;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

// A record against the files linked now.
struct InputCheck {
  enum Verdict {
    holds,     // every file compared holds the picture recorded
    changed,   // a file that loads holds another: the first one is named below
    unproven,  // an input the record needs is not linked: nothing could be compared
    unreadable,  // a file compared cannot be read or loaded now: it tells nothing of what it holds
  };
  enum Change {
    otherPicture,  // another fingerprint or content: other bytes, another size
    changedSince,  // changed after an unstamped record was written
  };
  Verdict verdict = holds;
  Change change = otherPicture;
  // Every input of the mask, linked or recorded, was compared file by file: a record
  // that holds then holds for these sequences whatever their identities.
  bool complete = true;
  // Files of the same bytes as recorded under a new modification time.
  int retimed = 0;
  // Files that a check which reads no file whole left to the next one: of the same
  // fingerprint under a new time, or differing ones that only a whole read tells load.
  int unsettled = 0;
  int input = lightsInput;
  int index = 0;      // of the first file that differs, in its input, from 0
  int differing = 0;  // files of that input that differ
  int files = 0;      // files of that input
  std::string path;
};

// Compares the record's `inputs` (a mask) with the files linked now, in port order then
// file order. A file of another time and fingerprint, or of the same fingerprint and
// other content, holds another picture when it loads as a frame, and is unreadable when
// it does not (cut short or emptied by a copy under way); one of the same content under
// another time holds (retimed). Files the check cannot tell without reading them whole
// are left unsettled (LinkedInputs::leaveContents), and the check goes on. An input
// linked with another number of files than recorded, or not linked, is left to the
// sequences' identities, which tell it already (not complete); one of `required` that
// is not linked leaves the record unproven, a file that cannot be read at all (a disk
// not mounted) unreadable.
InputCheck checkMadeFrom(const MadeFrom& made, LinkedInputs& now, unsigned inputs, unsigned required);

// The record of a check that held: the files' stamps now, with the contents recorded
// (unchanged, as the check proved).
MadeFrom retimedMadeFrom(const MadeFrom& made, LinkedInputs& now, unsigned inputs);

// The first linked file of the inputs (a mask) that cannot be read at all (missing, a
// folder, a pipe, no permission), in port then file order: verdict unreadable with the
// file named; holds when every file reads.
InputCheck firstUnreadableInput(LinkedInputs& now, unsigned inputs = kAllInputs);
// "light 2": the file a check names, by its input and place, counted from 1.
std::string inputFileName(const InputCheck& check);
// What the viewport says of a file that cannot be read: "Light 2 cannot be read".
std::string unreadableInputNote(const InputCheck& check);

// "light 2 '/night/b.fit' holds another picture than the one registered (1 of 3
// lights)"; the masters' texts say "the one the masters were made from".
std::string changedInputText(const InputCheck& check, bool masters);

}  // namespace kelvo
