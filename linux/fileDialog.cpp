#include <array>
#include <atomic>
#include <optional>

#include "common/error.h"
#include "common/log.h"
#include "common/platform.h"
#include "desktop.h"
#include "dialogs.h"
#include "process.h"
#include "quitSignals.h"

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

std::string anyCasePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (lower >= 'a' && lower <= 'z') {
      pattern += '[';
      pattern += lower;
      pattern += char(lower - 'a' + 'A');
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::string imageFilePatterns() {
  std::string patterns;
  for (const char* extension : kImageExtensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += anyCasePattern(extension);
  }
  return patterns;
}

std::vector<std::string> pickExistingPathsWith(const std::filesystem::path& dialog, const std::string& folder) {
  if (dialog.empty()) {
    log_file::global().warning("[platform] no file dialog: zenity is not installed");
    return {};
  }
  // One path per line: "|", zenity's default separator, may appear in file names.
  std::vector<std::string> args = {
      "--file-selection",
      "--multiple",
      "--title=Open images",
      "--separator=\n",
      "--file-filter=Images | " + imageFilePatterns(),
      "--file-filter=All files | *",
  };
  // A trailing slash makes zenity start inside the folder rather than propose it.
  if (!folder.empty()) args.push_back("--filename=" + (std::filesystem::path(folder) / "").string());
  if (QuitSignals::raised()) return {};
  ProcessResult result;
  try {
    // Standard error stays apart: GTK writes its diagnostics there. A quit signal
    // ends the dialog.
    result = runCaptured(dialog, args, {}, QuitSignals::flag(), {kDialogOutputLimit, false}, {}, dialogWait());
  } catch (const error_t& e) {
    if (!QuitSignals::raised()) log_file::global().warning("[platform] file dialog: %s", e.what());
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

namespace {

// The dialog's answer: one path on a line. Empty for a cancelled dialog; nothing when
// the program failed and the next one should be tried.
std::optional<std::string> chosenPath(const std::optional<ProcessResult>& result, const char* program) {
  if (!result) return std::nullopt;
  if (result->exitCode == kDialogCancelled) return std::string();
  if (result->exitCode != 0) {
    log_file::global().warning("[dialog] %s failed (exit code %d)", program, result->exitCode);
    return std::nullopt;
  }
  const std::vector<std::string> lines = splitLines(result->output);
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace

namespace {

// One dialog, shown by the first program that can. `start` is a folder, or (ending
// without a slash) a file to propose. Nothing when no program could show it.
std::optional<std::string> askForFile(const DialogPrograms& programs, bool save, const std::string& extension,
                                      const std::string& prompt, const std::string& start) {
  // zenity's own overwrite question would be about the name as typed, before the
  // extension is added: chooseFileWith asks about the file it will write instead.
  std::vector<std::string> zenity = {"--file-selection", "--title=" + prompt};
  if (save) zenity.emplace_back("--save");
  if (!start.empty()) zenity.push_back("--filename=" + start);
  if (!extension.empty()) zenity.push_back("--file-filter=" + extension + " | " + anyCasePattern(extension));
  if (std::optional<std::string> path = chosenPath(runDialog(programs.zenity, zenity), "zenity")) return path;
  // kdialog reads where it starts as a plain argument: one that looks like an option
  // is anchored first.
  std::string from = start.empty() ? "." : start;
  if (from[0] == '-') from = "./" + from;
  std::vector<std::string> kdialog = {"--title", prompt, save ? "--getsavefilename" : "--getopenfilename", from};
  if (!extension.empty()) kdialog.push_back(anyCasePattern(extension));
  return chosenPath(runDialog(programs.kdialog, kdialog), "kdialog");
}

}  // namespace

std::string chooseFileWith(const DialogPrograms& programs, bool save, const std::string& extension,
                           const std::string& prompt, const std::string& directory) {
  // A trailing slash makes zenity start inside the folder rather than propose it.
  std::string start = directory.empty() ? std::string() : (std::filesystem::path(directory) / "").string();
  for (;;) {
    const std::optional<std::string> path = askForFile(programs, save, extension, prompt, start);
    if (!path) {
      if (!QuitSignals::raised())
        log_file::global().warning("[dialog] no file dialog: neither zenity nor kdialog can run");
      return {};
    }
    if (!save || path->empty()) return *path;
    const std::string named = withExtension(*path, extension);
    if (!wouldReplace(named)) return named;
    if (askReplaceWith(programs, replaceQuestion(named))) return named;
    // Not replaced: back to the dialog, with the name that would have been written.
    start = named;
  }
}

std::string chooseFile(bool save, const std::string& extension, const std::string& prompt,
                       const std::string& directory) {
  return chooseFileWith(DialogPrograms::onPath(), save, extension, prompt, directory);
}

std::vector<std::string> pickExistingPaths(const std::string& folder) {
  return pickExistingPathsWith(findProgram("zenity"), folder);
}

}  // namespace kelvo
