#pragma once
// The pieces of a StarNet split that need no node: the work folder of a domain and a
// run's claim on it, the "split.json" record of a cached split, the scaling of the
// tool's input into [0, 1], the tool's command line, and what of its output reaches
// the log and the status. Plain functions and the claim; any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/resultVersion.h"
#include "nodes/jobCacheFolder.h"

namespace kelvo::starnet {

// The split "split.json" describes. Raise for a change of the tool's input (its
// scaling and file), its command line or how its outputs are read back.
inline constexpr ResultVersion kSplitResults{1, 1};

// "linear" (1) or "nonlinear" (2); throws error_t "StarNet image domain is unresolved".
const char* domainName(int domain);
// The domain's folder under the node's cache folder.
std::filesystem::path cacheVariant(const std::filesystem::path& cacheFolder, int domain);
// The files of the domain's split under the node's cache folder: both outputs, then
// "split.json".
CacheRecordFiles cacheRecord(int domain);
// What a run makes in the node's cache folder and takes away however it ends: each
// domain's "in.fit" and "split.json.tmp", as paths under the folder.
std::vector<std::string> scratchFiles();
// Takes from a domain's folder what a run left that no split can use: its scratch, and
// both outputs when no "split.json" describes them (a run that failed, was cancelled
// or was killed). Never throws.
void clearUnfinished(const std::filesystem::path& folder);

// A run's claim on a domain's folder, from before its first write there until it has
// cleared what it leaves: a shared flock on the folder, seen from every process (other
// instances of the program may have the project open) and ending with the run's
// process at the latest. Taking it waits only while clearLeftBehind clears the folder.
// A folder that cannot be opened or locked is worked in unclaimed. Never throws.
class RunClaim {
public:
  explicit RunClaim(const std::filesystem::path& folder);
  ~RunClaim();
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

private:
  int fd_ = -1;
};

// clearUnfinished for runs that are gone: only while no run claims the folder (the
// exclusive flock is taken for the clearing), and only in a real folder (not a link).
// Never throws.
void clearLeftBehind(const std::filesystem::path& folder);

// Whether `folder` holds a split of the input: both outputs as regular files (not
// symbolic links) and a "split.json" (the same, at most 64 KiB) naming the domain and
// the hash ("%016llx"), of the current kSplitResults (a split of the input made by
// another version is logged as "[starnet] cache not restored: made by ..."), with the
// given size when both are positive. On success width and height take the stored size
// and peak the stored peak, which must be finite and at least 1. Never throws.
bool readCacheMeta(const std::filesystem::path& folder, int domain, uint64_t hash, int& width, int& height,
                   double& peak);
// Writes "split.json", with the current kSplitResults, through "split.json.tmp" and a
// rename. Throws error_t "cannot write StarNet cache metadata" or "cannot replace
// StarNet cache metadata".
void writeCacheMeta(const std::filesystem::path& folder, int domain, uint64_t hash, int width, int height,
                    double peak);

// Scales RGBA pixels for the tool: peak is the largest finite R, G or B sample but at
// least 1; every R, G, B becomes value / peak (0 when not finite) clamped to [0, 1],
// every alpha 1. Returns the peak.
double scaleToUnit(std::vector<float>& rgba);

// "--input", in, "--output", starless, "--mask", stars, and "--linear" for domain 1.
std::vector<std::string> toolArguments(const std::filesystem::path& in, const std::filesystem::path& starless,
                                       const std::filesystem::path& stars, int domain);
// The lines of the tool's output (cut at every LF or CR) worth logging: those naming
// the backend, its automatic selection or a CPU fallback.
std::vector<std::string> toolLogLines(const std::string& output);
// The failure text of a tool that exited with `code`: its output without trailing line
// ends, at most the last 500 characters; "StarNet exited with code %u" when empty.
std::string exitText(const std::string& output, unsigned code);

}  // namespace kelvo::starnet
