#pragma once
// What a light file holds, in 64 bits, so that the stacker knows its lights by their
// content as well as by their names, sizes and times: another night's frame copied
// with its times kept, a mirrored or re-stacked picture of the same size, or a frame
// rewritten in place and given its old time back, has another fingerprint.
//
// A file up to kWholeFingerprintBytes is read whole. A larger one is read by a sample
// that costs a few reads however large it is: its size, its first kFingerprintHead
// bytes (the headers and the first rows) and kFingerprintBlocks page-aligned blocks of
// kFingerprintBlock bytes spread evenly from there to its last byte. A picture changed
// throughout (another night, another calibration, mirrored, turned or shifted) cannot
// keep every sampled block; a change confined to small patches between the blocks of
// a large file can. Plain functions; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

class Sequence;

inline constexpr uint64_t kWholeFingerprintBytes = uint64_t(1) << 20;
// Beyond most headers, as those of a primary unit and the image extension after it:
// read at once, it costs about what one block does.
inline constexpr uint64_t kFingerprintHead = 64 * 1024;
inline constexpr uint64_t kFingerprintBlock = 4096;
inline constexpr int kFingerprintBlocks = 32;
// The head the lights' fingerprints of an earlier version read (kept without times).
inline constexpr uint64_t kEarlierFingerprintHead = 16 * 1024;

// The file's fingerprint, reading `head` bytes first; 0 when it cannot be opened or read.
uint64_t lightFingerprint(const std::string& path, uint64_t head = kFingerprintHead);

// One fingerprint per file of the sequence (a SER sequence: its one file), in order.
// Asks the system for every sampled block first, so that a disk reads them together.
std::vector<uint64_t> lightFingerprints(const Sequence& lights, uint64_t head = kFingerprintHead);

// The digest of all of the file's bytes (BytesDigest), with its size; 0 when it cannot
// be opened or read.
uint64_t wholeFileDigest(const std::string& path);

}  // namespace kelvo
