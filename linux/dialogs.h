#pragma once
// Dialogs and alerts as child programs, each started with an argument list and never
// through a shell: zenity first, then kdialog, then xmessage (alerts only, the text
// on its standard input), then standard error. Each call waits for the dialog to
// close, serving the dialog wait meanwhile (the main window goes on answering), or
// for a quit signal (QuitSignals), which ends the dialog's program and answers as
// closing the dialog does: Cancel, no path, an alert's text on standard error; no
// dialog starts once one came. Main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "process.h"

namespace kelvo {

// The dialog programs to try; an empty path is skipped.
struct DialogPrograms {
  std::filesystem::path zenity;
  std::filesystem::path kdialog;
  std::filesystem::path xmessage;

  // Those found on PATH; none without an X display (they could not show anything).
  static DialogPrograms onPath();
};

// Who showed an alert.
enum class AlertShownBy { Zenity, Kdialog, Xmessage, StandardError };

// The answer to a question whose buttons are Save, Discard and Cancel.
enum class SaveChoice { Save, Discard, Cancel };

// A file dialog: save or open one existing file, limited to `extension` (no dot;
// empty: no filter), titled `prompt`, starting in `directory` when it is not empty.
// The chosen path, with ".extension" appended to a save name that lacks it; empty
// when cancelled or when no dialog program can run. A save that would replace a file
// asks about that file, as it will be written (askReplaceWith), and shows the dialog
// again, proposing that name, unless the answer is Replace.
std::string chooseFileWith(const DialogPrograms& programs, bool save, const std::string& extension,
                           const std::string& prompt, const std::string& directory);
std::string chooseFile(bool save, const std::string& extension, const std::string& prompt,
                       const std::string& directory);

// Shows `text` (no markup) in a modal alert titled "Kelvo", bytes that are not UTF-8
// replaced by U+FFFD.
AlertShownBy alertWith(const DialogPrograms& programs, const std::string& text);
void alert(const std::string& text);

// Asks `text` (no markup) in a modal dialog titled "Kelvo" with the buttons Save,
// Discard and Cancel: a zenity question with an extra button, else kdialog, else
// xmessage (the text on its standard input). Closing the dialog cancels. Discard,
// with a warning, when no program can ask.
SaveChoice askSaveWith(const DialogPrograms& programs, const std::string& text);
SaveChoice askSave(const std::string& text);

// Asks `text` (no markup) in a modal dialog titled "Kelvo" with the buttons Replace
// and Cancel, Cancel the default: zenity, else kdialog (whose default cannot be set:
// Keep, Replace and Cancel, Keep the default), else xmessage (the text on its
// standard input). True only when Replace is chosen: Return, Escape, closing the
// dialog, or no program that can ask, keeps the file.
bool askReplaceWith(const DialogPrograms& programs, const std::string& text);
bool askReplace(const std::string& text);

// Asks `text` (no markup) in a modal dialog titled "Kelvo" with the buttons `action`
// and Cancel, `action` the default (for a step that loses nothing): zenity, else
// kdialog, else xmessage (the text on its standard input). True only when `action` is
// chosen: Escape, closing the dialog, or no program that can ask, cancels.
bool askConfirmWith(const DialogPrograms& programs, const std::string& text, const std::string& action);
bool askConfirm(const std::string& text, const std::string& action);

// "A file named '<file name>' already exists. Replace?" for the file at `path`.
std::string replaceQuestion(const std::string& path);
// Whether writing `path` would replace something there: a file, a folder or a link,
// even one whose target is gone.
bool wouldReplace(const std::string& path);

// `path` ending in ".extension" (any letter case keeps it as it is).
std::string withExtension(const std::string& path, const std::string& extension);

// What the calling thread keeps doing while a dialog is open (the main window reads
// its events): used by every dialog started from then on; an empty `serve` stops it.
void setDialogWait(WhileWaiting meanwhile);
// The one set, for dialogs that run their program themselves.
const WhileWaiting& dialogWait();

// Runs a dialog program to its end (standard error not captured), serving the dialog
// wait meanwhile; nothing when it cannot start, an empty path was given or a quit
// signal came.
std::optional<ProcessResult> runDialog(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::string& input = {});

// A shell pattern matching "*.extension" in any letter case ("*.[fF][iI][tT]").
std::string anyCasePattern(const std::string& extension);

}  // namespace kelvo
