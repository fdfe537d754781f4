#pragma once
// The pieces of a StarNet split that need no node: the name of a domain's folder, the
// "split.json" record of a cached split, the scaling of the tool's input into [0, 1],
// the tool's command line, and what of its output reaches the log and the status.
// Plain functions; any thread.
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
// The failure text of a tool that exited with `code`: the lines of its output (cut at
// every LF or CR), each with control characters as spaces and without blanks at its
// ends, the empty ones left out, joined by "; " into one line; at most its last 500
// bytes, cut between characters; "StarNet exited with code %u" when empty.
std::string exitText(const std::string& output, unsigned code);

}  // namespace kelvo::starnet
