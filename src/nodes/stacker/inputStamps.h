#pragma once
// What a stacker result was made from, file by file, and whether the files linked now
// are those: the one check of the lights, flats and darks that the stacker runs at each
// Register and each Integrate (so before any master is built or kept), and when it
// restores its cache.
//
// A file's stamp is its modification time and its fingerprint (lightFingerprint.h): a
// light, flat or dark written again, replaced by a plain copy, or replaced by another
// night's file keeping the name, size and time (cp -p, rsync -a, an archive) has another
// stamp. A result records the stamps of the files it was made from (MadeFrom). A record
// kept without stamps (by an earlier version) is proven only by the files' change times
// (ctime), which no copy, archive or rewrite can set back: files last changed before
// the record was written prove it; any other file changed since.
//
// Plain values and functions; any thread (they read the files). A LinkedInputs belongs
// to one thread at a time.
#include <array>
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
  bool operator==(const FileStamp&) const = default;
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

  static MadeFrom unstamped(int64_t writtenNs);
};

// The sequences linked to the stacker now (null: not linked, or without frames), with
// their files' stamps read once, when first asked.
class LinkedInputs {
public:
  explicit LinkedInputs(std::array<std::shared_ptr<Sequence>, kStackerInputs> sequences);
  const Sequence* sequence(int input) const { return sequences_[size_t(input)].get(); }
  const std::shared_ptr<Sequence>& shared(int input) const { return sequences_[size_t(input)]; }
  const std::vector<FileStamp>& stamps(int input);
  // What a result made now from the inputs of the mask records.
  MadeFrom madeFrom(unsigned inputs);

private:
  std::array<std::shared_ptr<Sequence>, kStackerInputs> sequences_;
  std::array<std::optional<std::vector<FileStamp>>, kStackerInputs> stamps_;
};

// A record against the files linked now.
struct InputCheck {
  enum Verdict {
    holds,     // every file compared is the one recorded
    changed,   // a file is not: the first one is named below
    unproven,  // an input the record needs is not linked: nothing could be compared
    unreadable,  // a file compared cannot be read now: it tells nothing of what it holds
  };
  enum Change {
    otherPicture,  // another fingerprint: other bytes, another size
    writtenAgain,  // the same fingerprint, another modification time
    changedSince,  // changed after an unstamped record was written
  };
  Verdict verdict = holds;
  Change change = otherPicture;
  int input = lightsInput;
  int index = 0;      // of the first file that differs, in its input, from 0
  int differing = 0;  // files of that input that differ
  int files = 0;      // files of that input
  std::string path;
};

// Compares the record's `inputs` (a mask) with the files linked now, in port order then
// file order. An input linked with another number of files than recorded, or not
// linked, is left to the sequences' identities, which tell it already; one of
// `required` that is not linked leaves the record unproven, a file compared that
// cannot be read (a disk not mounted, a file being copied) unreadable.
InputCheck checkMadeFrom(const MadeFrom& made, LinkedInputs& now, unsigned inputs, unsigned required);

// The first linked file of the inputs that cannot be read, in port then file order:
// verdict unreadable with the file named; holds when every file reads.
InputCheck firstUnreadableInput(LinkedInputs& now);
// "light 2": the file a check names, by its input and place, counted from 1.
std::string inputFileName(const InputCheck& check);

// "light 2 '/night/b.fit' holds another picture than the one registered (1 of 3
// lights)"; the masters' texts say "the one the masters were made from".
std::string changedInputText(const InputCheck& check, bool masters);

}  // namespace kelvo
