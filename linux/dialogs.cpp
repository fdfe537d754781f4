#include "dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "common/utf8.h"
#include "desktop.h"
#include "process.h"
#include "quitSignals.h"

namespace kelvo {
namespace {

// A dialog's answer is a path or two; anything longer is not one.
constexpr size_t kDialogAnswerLimit = 65536;
// zenity and kdialog: 0 answered, 1 cancelled or closed; anything else is a failure.
constexpr int kDialogCancelled = 1;

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// xmessage has a fixed window; a longer text is cut there rather than refused.
std::string forXmessage(const std::string& text) {
  const size_t limit = kProcessInputLimit - 1;
  return text.size() <= limit ? text + "\n" : text.substr(0, limit - 4) + "...\n";
}

// Main thread only, as every dialog is.
WhileWaiting& dialogWaitSlot() {
  static WhileWaiting meanwhile;
  return meanwhile;
}

}  // namespace

void setDialogWait(WhileWaiting meanwhile) { dialogWaitSlot() = std::move(meanwhile); }

const WhileWaiting& dialogWait() { return dialogWaitSlot(); }

DialogPrograms DialogPrograms::onPath() {
  if (!hasDisplay()) return {};
  return {findProgram("zenity"), findProgram("kdialog"), findProgram("xmessage")};
}

std::optional<ProcessResult> runDialog(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::string& input) {
  if (program.empty() || QuitSignals::raised()) return std::nullopt;
  try {
    return runCaptured(program, args, {}, QuitSignals::flag(), {kDialogAnswerLimit, false}, input, dialogWait());
  } catch (const error_t& e) {
    if (QuitSignals::raised())
      log_file::global().message("[dialog] %s closed: the program quits", program.filename().c_str());
    else
      log_file::global().warning("[dialog] %s", e.what());
    return std::nullopt;
  }
}

std::string withExtension(const std::string& path, const std::string& extension) {
  if (extension.empty() || path.empty()) return path;
  const std::string suffix = "." + extension;
  if (path.size() > suffix.size()) {
    bool same = true;
    for (size_t i = 0; i < suffix.size() && same; ++i)
      same = lowerCase(path[path.size() - suffix.size() + i]) == lowerCase(suffix[i]);
    if (same) return path;
  }
  return path + suffix;
}

AlertShownBy alertWith(const DialogPrograms& programs, const std::string& message) {
  // A damaged file's bytes can reach a message; the dialog programs refuse text that
  // is not UTF-8.
  const std::string text = validUtf8(message);
  const auto shown = [](const std::optional<ProcessResult>& result) {
    return result && (result->exitCode == 0 || result->exitCode == kDialogCancelled);
  };
  if (shown(runDialog(programs.zenity, {"--error", "--no-markup", "--title=Kelvo", "--text=" + text})))
    return AlertShownBy::Zenity;
  if (shown(runDialog(programs.kdialog, {"--title", "Kelvo", "--error", text}))) return AlertShownBy::Kdialog;
  // xmessage answers 0 once its button is pressed; it cannot start without a display.
  const std::optional<ProcessResult> plain =
      runDialog(programs.xmessage, {"-title", "Kelvo", "-center", "-file", "-"}, forXmessage(text));
  if (plain && plain->exitCode == 0) return AlertShownBy::Xmessage;
  std::fprintf(stderr, "Kelvo: %s\n", text.c_str());
  return AlertShownBy::StandardError;
}

void alert(const std::string& text) { alertWith(DialogPrograms::onPath(), text); }

SaveChoice askSaveWith(const DialogPrograms& programs, const std::string& text) {
  // zenity: OK is Save; the extra button prints its label and answers 1, as Cancel
  // and closing do without printing anything.
  if (const auto zenity = runDialog(programs.zenity, {"--question", "--no-markup", "--title=Kelvo", "--text=" + text,
                                                      "--ok-label=Save", "--cancel-label=Cancel",
                                                      "--extra-button=Discard"})) {
    if (zenity->exitCode == 0) return SaveChoice::Save;
    if (zenity->exitCode == kDialogCancelled)
      return zenity->output.rfind("Discard", 0) == 0 ? SaveChoice::Discard : SaveChoice::Cancel;
  }
  // kdialog: yes 0, no 1, cancel (or closed) 2.
  if (const auto kdialog = runDialog(programs.kdialog, {"--title", "Kelvo", "--warningyesnocancel", text,
                                                        "--yes-label", "Save", "--no-label", "Discard",
                                                        "--cancel-label", "Cancel"})) {
    switch (kdialog->exitCode) {
      case 0: return SaveChoice::Save;
      case 1: return SaveChoice::Discard;
      case 2: return SaveChoice::Cancel;
      default: break;
    }
  }
  // xmessage answers the pressed button's value, 0 when closed without one, 1 when
  // it could not show itself.
  if (const auto plain = runDialog(programs.xmessage,
                                   {"-title", "Kelvo", "-center", "-buttons", "Save:10,Discard:11,Cancel:12",
                                    "-default", "Save", "-file", "-"},
                                   forXmessage(text))) {
    switch (plain->exitCode) {
      case 10: return SaveChoice::Save;
      case 11: return SaveChoice::Discard;
      case 0:
      case 12: return SaveChoice::Cancel;
      default: break;
    }
  }
  // Closed by a quit signal: the loop quits without asking again.
  if (QuitSignals::raised()) return SaveChoice::Cancel;
  log_file::global().warning("[dialog] no dialog program could ask: \"%s\" answered Discard", text.c_str());
  return SaveChoice::Discard;
}

SaveChoice askSave(const std::string& text) { return askSaveWith(DialogPrograms::onPath(), text); }

bool askReplaceWith(const DialogPrograms& programs, const std::string& question) {
  const std::string text = validUtf8(question);
  // The question can destroy a file: Return, like Escape and closing, keeps it.
  // zenity: 0 for Replace, 1 for Cancel (the default) or closed.
  if (const auto zenity = runDialog(programs.zenity, {"--question", "--no-markup", "--title=Kelvo", "--text=" + text,
                                                      "--ok-label=Replace", "--cancel-label=Cancel",
                                                      "--default-cancel"})) {
    if (zenity->exitCode == 0 || zenity->exitCode == kDialogCancelled) return zenity->exitCode == 0;
  }
  // kdialog sets no default button: Return presses its first button (Yes, 0), and
  // Escape or closing answers as its Cancel button (2), or as No (1) when there is
  // none. Only a No button beside a Cancel one is reached by a press alone: that is
  // Replace, with Keep first and Cancel last.
  if (const auto kdialog = runDialog(programs.kdialog, {"--title", "Kelvo", "--warningyesnocancel", text,
                                                        "--yes-label", "Keep", "--no-label", "Replace",
                                                        "--cancel-label", "Cancel"})) {
    if (kdialog->exitCode >= 0 && kdialog->exitCode <= 2) return kdialog->exitCode == 1;
  }
  // xmessage answers the pressed button's value, 0 when closed without one.
  if (const auto plain = runDialog(programs.xmessage,
                                   {"-title", "Kelvo", "-center", "-buttons", "Replace:10,Cancel:11", "-default",
                                    "Cancel", "-file", "-"},
                                   forXmessage(text))) {
    if (plain->exitCode == 10 || plain->exitCode == 11 || plain->exitCode == 0) return plain->exitCode == 10;
  }
  if (!QuitSignals::raised())
    log_file::global().warning("[dialog] no dialog program could ask: \"%s\" answered Cancel", text.c_str());
  return false;
}

bool askReplace(const std::string& text) { return askReplaceWith(DialogPrograms::onPath(), text); }

bool askConfirmWith(const DialogPrograms& programs, const std::string& question, const std::string& action) {
  const std::string text = validUtf8(question);
  // zenity: 0 for the action (the default), 1 for Cancel or closed.
  if (const auto zenity = runDialog(programs.zenity, {"--question", "--no-markup", "--title=Kelvo", "--text=" + text,
                                                      "--ok-label=" + action, "--cancel-label=Cancel"})) {
    if (zenity->exitCode == 0 || zenity->exitCode == kDialogCancelled) return zenity->exitCode == 0;
  }
  // kdialog: 0 for Continue (the default), 2 for Cancel, Escape or closed.
  if (const auto kdialog = runDialog(programs.kdialog, {"--title", "Kelvo", "--warningcontinuecancel", text,
                                                        "--continue-label", action})) {
    if (kdialog->exitCode == 0 || kdialog->exitCode == 2) return kdialog->exitCode == 0;
  }
  // xmessage answers the pressed button's value, 0 when closed without one.
  if (const auto plain = runDialog(programs.xmessage,
                                   {"-title", "Kelvo", "-center", "-buttons", action + ":10,Cancel:11", "-default",
                                    action, "-file", "-"},
                                   forXmessage(text))) {
    if (plain->exitCode == 10 || plain->exitCode == 11 || plain->exitCode == 0) return plain->exitCode == 10;
  }
  if (!QuitSignals::raised())
    log_file::global().warning("[dialog] no dialog program could ask: \"%s\" answered Cancel", text.c_str());
  return false;
}

bool askConfirm(const std::string& text, const std::string& action) {
  return askConfirmWith(DialogPrograms::onPath(), text, action);
}

std::string replaceQuestion(const std::string& path) {
  return "A file named '" + std::filesystem::path(path).filename().string() + "' already exists. Replace?";
}

bool wouldReplace(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace kelvo
