#include <array>
#include <atomic>

#include "common/error.h"
#include "common/log.h"
#include "common/platform.h"
#include "desktop.h"
#include "process.h"

namespace kelvo {
namespace {

constexpr std::array<const char*, 18> kImageExtensions = {
    "fit", "fits", "fts", "png", "jpg", "jpeg", "tif", "tiff", "ser",
    "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "raw"};

// Far beyond any real selection; a longer answer is refused rather than cut mid-path.
constexpr size_t kDialogOutputLimit = size_t(16) << 20;

// zenity's exit status when the user cancels or closes the dialog.
constexpr int kDialogCancelled = 1;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string imageFilePatterns() {
  std::string patterns;
  for (const char* extension : kImageExtensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += "*.";
    for (const char* c = extension; *c; ++c) {
      if (*c >= 'a' && *c <= 'z') {
        patterns += '[';
        patterns += *c;
        patterns += char(*c - 'a' + 'A');
        patterns += ']';
      } else {
        patterns += *c;
      }
    }
  }
  return patterns;
}

std::vector<std::string> pickExistingPathsWith(const std::filesystem::path& dialog) {
  if (dialog.empty()) {
    log_file::global().warning("[platform] no file dialog: zenity is not installed");
    return {};
  }
  // One path per line: "|", zenity's default separator, may appear in file names.
  const std::vector<std::string> args = {
      "--file-selection",
      "--multiple",
      "--title=Open images",
      "--separator=\n",
      "--file-filter=Images | " + imageFilePatterns(),
      "--file-filter=All files | *",
  };
  const std::atomic<bool> never{false};
  ProcessResult result;
  try {
    // Standard error stays apart: GTK writes its diagnostics there.
    result = runCaptured(dialog, args, {}, never, {kDialogOutputLimit, false});
  } catch (const error_t& e) {
    log_file::global().warning("[platform] file dialog: %s", e.what());
    return {};
  }
  if (result.exitCode == kDialogCancelled) return {};
  if (result.exitCode != 0) {
    log_file::global().warning("[platform] file dialog failed (exit code %d)", result.exitCode);
    return {};
  }
  if (result.output.size() > kDialogOutputLimit) {
    log_file::global().warning("[platform] file dialog answered more than %zu bytes", kDialogOutputLimit);
    return {};
  }
  return splitLines(result.output);
}

std::vector<std::string> pickExistingPaths() { return pickExistingPathsWith(findProgram("zenity")); }

}  // namespace kelvo
