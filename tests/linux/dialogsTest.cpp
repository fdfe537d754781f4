#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "dialogs.h"
#include "quitSignals.h"
#include "testData.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

// Sets an environment variable for the object's life.
class ScopedEnv {
public:
  // Any earlier value is saved so the destructor restores it; a null value unsets the variable for
  // the object's life.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// Stand-ins for zenity, kdialog and xmessage in a folder that becomes PATH: each
// records its arguments (NUL-separated) and standard input, then answers as told.
class DialogsTest : public ::testing::Test {
protected:
  void fake(const std::string& name, const std::string& answer) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\0' \"$@\" > '" << (dir.path() / (name + ".args")).string() << "'\n"
                        << (name == "xmessage" ? "/bin/cat > '" + (dir.path() / "xmessage.stdin").string() + "'\n"
                                               : "")
                        << answer << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // `program` answers as told; those tried before it (zenity, then kdialog) fail.
  void answeredBy(const std::string& program, const std::string& answer) {
    for (const char* name : {"zenity", "kdialog", "xmessage"}) std::filesystem::remove(dir.path() / name);
    if (program != "zenity") fake("zenity", "exit 255");
    if (program == "xmessage") fake("kdialog", "exit 255");
    fake(program, answer);
  }

  // A stand-in that appends the arguments of every call to "calls".
  void fakeRecording(const std::string& name, const std::string& answer) {
    // The extra '' argument writes one more empty field, so each call ends in two NULs, which is
    // the separator calls() splits on.
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\0' \"$@\" '' >> '" << (dir.path() / "calls").string() << "'\n"
                        << answer << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // The calls fakeRecording recorded, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(dir.path() / "calls", std::ios::binary);
    // Starts with one open call; each empty field closes it and opens the next, so the last one,
    // always empty, is dropped: "a\0b\0\0" gives [[a, b], []], then [[a, b]]. A missing file gives
    // [[]], then no calls.
    std::vector<std::vector<std::string>> all(1);
    for (std::string arg; std::getline(in, arg, '\0');) {
      if (arg.empty()) {
        all.emplace_back();
      } else {
        all.back().push_back(arg);
      }
    }
    all.pop_back();
    return all;
  }

  // nullopt means the program never ran; otherwise these are the arguments of its last call only.
  std::optional<std::vector<std::string>> argsOf(const std::string& name) const {
    const auto file = dir.path() / (name + ".args");
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
  }

  test::TempDir dir;
  ScopedEnv path{"PATH", dir.path().c_str()};
  ScopedEnv display{"DISPLAY", ":97"};  // the stand-ins need none; the lookup wants one
};

TEST_F(DialogsTest, OpenDialogThroughZenity) {
  fake("zenity", "echo '/data/M31 $(x).kelvoproj'");
  EXPECT_EQ(chooseFile(false, "kelvoproj", "Open", ""), "/data/M31 $(x).kelvoproj");
  // The filter matches the extension in any letter case by pairing each letter in brackets.
  EXPECT_EQ(argsOf("zenity"), (std::vector<std::string>{"--file-selection", "--title=Open",
                                                        "--file-filter=kelvoproj | *.[kK][eE][lL][vV][oO][pP][rR][oO][jJ]"}));
}

TEST_F(DialogsTest, SaveDialogAppendsTheExtension) {
  struct Case {
    const char* answer;
    const char* path;
  };
  // The extension is appended unless the name already ends in it in any case, so "M31.fits"
  // becomes "M31.fits.png" and "/out/.png" is kept.
  const std::vector<Case> cases = {
      {"/out/M31", "/out/M31.png"},
      {"/out/M31.png", "/out/M31.png"},
      {"/out/M31.PNG", "/out/M31.PNG"},
      {"/out/M31.fits", "/out/M31.fits.png"},
      {"/out/.png", "/out/.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fake("zenity", std::string("echo '") + c.answer + "'");
    EXPECT_EQ(chooseFile(true, "png", "Save", "/home/me/flows"), c.path);
  }
  // A save adds --save and proposes the starting folder with a trailing slash; these are the
  // arguments of the last case's call.
  EXPECT_EQ(argsOf("zenity"),
            (std::vector<std::string>{"--file-selection", "--title=Save", "--save", "--filename=/home/me/flows/",
                                      "--file-filter=png | *.[pP][nN][gG]"}));
}

// The question about replacing a file names the file the save will write, with the
// extension it adds, never the name as typed (zenity is not asked to confirm it).
TEST_F(DialogsTest, ASaveAsksAboutTheFileItWrites) {
  const struct {
    const char* what;
    std::vector<const char*> existing;
    std::vector<const char*> typed;  // one answer per file dialog
    bool replace;                    // the answer to every question
    const char* written;
    std::vector<const char*> asked;  // the files the questions name
  } cases[] = {
      {"the typed name exists, the one written does not", {"cfa_001.fits"}, {"cfa_001.fits"}, true,
       "cfa_001.fits.png", {}},
      {"both exist", {"cfa_001.fits", "cfa_001.fits.png"}, {"cfa_001.fits"}, true, "cfa_001.fits.png",
       {"cfa_001.fits.png"}},
      {"the name with the extension added exists", {"M31.png"}, {"M31"}, true, "M31.png", {"M31.png"}},
      {"the name typed in full exists", {"M31.png"}, {"M31.png"}, true, "M31.png", {"M31.png"}},
      {"not replaced: the dialog again, then another name", {"M31.png"}, {"M31", "M32"}, false, "M32.png",
       {"M31.png"}},
      {"nothing exists", {}, {"M31"}, true, "M31.png", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh "out" folder holding only the files it lists as existing.
    const std::filesystem::path folder = dir.path() / "out";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* name : c.existing) std::ofstream(folder / name) << "an earlier file";
    // The file dialog's n-th answer is in "answer<n>"; only shell builtins run.
    for (size_t i = 0; i < c.typed.size(); ++i)
      std::ofstream(dir.path() / ("answer" + std::to_string(i))) << (folder / c.typed[i]).string() << "\n";
    std::ofstream(dir.path() / "shown") << "0\n";
    std::filesystem::remove(dir.path() / "calls");
    const std::string at = dir.path().string();
    fakeRecording("zenity", "if [ \"$1\" = --question ]; then exit " + std::string(c.replace ? "0" : "1") +
                                "; fi; read -r n < '" + at + "/shown'; echo $((n + 1)) > '" + at +
                                "/shown'; read -r a < '" + at + "/answer'$n; echo \"$a\"");

    EXPECT_EQ(chooseFile(true, "png", "Save", folder.string()), (folder / c.written).string());
    std::vector<std::string> asked;
    int dialogs = 0;
    for (const std::vector<std::string>& call : calls()) {
      // No call may leave the overwrite question to zenity itself.
      EXPECT_EQ(std::find(call.begin(), call.end(), "--confirm-overwrite"), call.end());
      if (call.at(0) == "--file-selection") {
        // Shown again, it proposes the name that would have been written.
        if (dialogs++ > 0) {
          EXPECT_EQ(call.at(3), "--filename=" + (folder / c.existing.at(0)).string());
        }
        continue;
      }
      // Every call that is not a file dialog must be the Replace question, with the file's name in
      // the fourth argument and Cancel as the default.
      EXPECT_EQ(call, (std::vector<std::string>{"--question", "--no-markup", "--title=Kelvo", call.at(3),
                                                "--ok-label=Replace", "--cancel-label=Cancel", "--default-cancel"}));
      asked.push_back(call.at(3));
    }
    // One file dialog per typed answer: in the case where the file is not replaced, the second
    // dialog is shown and "M32" is taken.
    EXPECT_EQ(dialogs, int(c.typed.size()));
    std::vector<std::string> expected;
    for (const char* name : c.asked)
      expected.push_back(std::string("--text=A file named '") + name + "' already exists. Replace?");
    EXPECT_EQ(asked, expected);
  }
}

TEST_F(DialogsTest, CancelledDialogAnswersNothingAndTriesNoOther) {
  // zenity's exit 1 is a cancel: the answer is empty and kdialog is never run.
  fake("zenity", "exit 1");
  fake("kdialog", "echo /never");
  EXPECT_EQ(chooseFile(true, "png", "Save", ""), "");
  EXPECT_FALSE(argsOf("kdialog"));
}

TEST_F(DialogsTest, FailingZenityFallsBackToKdialog) {
  // zenity's exit 255 is a failure, so kdialog is tried.
  fake("zenity", "echo 'cannot open display' >&2; exit 255");
  fake("kdialog", "echo /out/stack");
  EXPECT_EQ(chooseFile(true, "tif", "Save", "-odd"), "/out/stack.tif");
  // A starting folder beginning with '-' is passed as "./-odd/" so that kdialog cannot read it as
  // an option; an open with no folder gets "." and, with an empty extension, no filter.
  EXPECT_EQ(argsOf("kdialog"),
            (std::vector<std::string>{"--title", "Save", "--getsavefilename", "./-odd/", "*.[tT][iI][fF]"}));
  fake("kdialog", "echo /in/a.kelvoflow");
  EXPECT_EQ(chooseFile(false, "", "Open", ""), "/in/a.kelvoflow");
  EXPECT_EQ(argsOf("kdialog"), (std::vector<std::string>{"--title", "Open", "--getopenfilename", "."}));
}

TEST_F(DialogsTest, NoDialogProgramAnswersNothing) {
  // With the PATH folder still empty, nothing can answer.
  EXPECT_EQ(chooseFile(false, "kelvoproj", "Open", ""), "");
  fake("zenity", "echo /x");
  // With DISPLAY unset, zenity is not run at all even though it is present.
  ScopedEnv noDisplay("DISPLAY", nullptr);
  EXPECT_EQ(chooseFile(false, "kelvoproj", "Open", ""), "");
  EXPECT_FALSE(argsOf("zenity"));
}

TEST_F(DialogsTest, AlertTextIsOneArgumentWithoutMarkup) {
  fake("zenity", "exit 0");
  // Markup, quotes, shell syntax and a newline must all reach zenity unchanged as exactly one
  // argument, with --no-markup.
  const std::string text = "failed to read <b>M31.fits</b> & \"more\" $(rm -rf x) `id`\nsecond line";
  alert(text);
  EXPECT_EQ(argsOf("zenity"),
            (std::vector<std::string>{"--error", "--no-markup", "--title=Kelvo", "--text=" + text}));
}

TEST_F(DialogsTest, AlertTextFromADamagedFileIsMadeValidUtf8) {
  fake("zenity", "exit 0");
  fake("kdialog", "exit 0");
  // Each invalid byte is replaced by the UTF-8 replacement character, for zenity and for kdialog
  // alike.
  const std::string text = "bad card 'OBJ\xFF\xC3' in M31.fits";
  const std::string shown = "bad card 'OBJ\xEF\xBF\xBD\xEF\xBF\xBD' in M31.fits";
  EXPECT_EQ(alertWith(DialogPrograms::onPath(), text), AlertShownBy::Zenity);
  EXPECT_EQ(argsOf("zenity"), (std::vector<std::string>{"--error", "--no-markup", "--title=Kelvo", "--text=" + shown}));
  std::filesystem::remove(dir.path() / "zenity");
  EXPECT_EQ(alertWith(DialogPrograms::onPath(), text), AlertShownBy::Kdialog);
  EXPECT_EQ(argsOf("kdialog"), (std::vector<std::string>{"--title", "Kelvo", "--error", shown}));
}

TEST_F(DialogsTest, AlertFallbackChain) {
  const std::string text = "no Vulkan device";
  // A default-constructed DialogPrograms holds no program, so the alert goes to standard error
  // prefixed "Kelvo: ".
  const DialogPrograms none;
  testing::internal::CaptureStderr();
  EXPECT_EQ(alertWith(none, text), AlertShownBy::StandardError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Kelvo: no Vulkan device"), std::string::npos);

  // With no zenity on PATH, kdialog is asked before xmessage.
  fake("kdialog", "exit 0");
  fake("xmessage", "exit 0");
  EXPECT_EQ(alertWith(DialogPrograms::onPath(), text), AlertShownBy::Kdialog);
  EXPECT_EQ(argsOf("kdialog"), (std::vector<std::string>{"--title", "Kelvo", "--error", text}));

  std::filesystem::remove(dir.path() / "kdialog");
  EXPECT_EQ(alertWith(DialogPrograms::onPath(), text), AlertShownBy::Xmessage);
  // xmessage reads the text from standard input ("-file -"), which receives it with a trailing
  // newline.
  EXPECT_EQ(argsOf("xmessage"), (std::vector<std::string>{"-title", "Kelvo", "-center", "-file", "-"}));
  std::ifstream in(dir.path() / "xmessage.stdin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text + "\n");

  // xmessage that cannot open the display; zenity that fails.
  fake("xmessage", "exit 1");
  fake("zenity", "exit 255");
  testing::internal::CaptureStderr();
  // xmessage's exit 1 counts as a failure, so the text falls back to standard error.
  EXPECT_EQ(alertWith(DialogPrograms::onPath(), text), AlertShownBy::StandardError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(text), std::string::npos);
}

TEST_F(DialogsTest, SaveQuestionAnswers) {
  const std::string text = "unsaved <b>changes</b>";
  // zenity: OK, the extra button (its label printed), Cancel; then a zenity that
  // fails hands over to kdialog, and kdialog to xmessage.
  struct Case {
    const char* program;
    const char* answer;
    SaveChoice choice;
  };
  const Case cases[] = {
      {"zenity", "exit 0", SaveChoice::Save},
      {"zenity", "echo Discard; exit 1", SaveChoice::Discard},
      {"zenity", "exit 1", SaveChoice::Cancel},
      {"kdialog", "exit 0", SaveChoice::Save},
      {"kdialog", "exit 1", SaveChoice::Discard},
      {"kdialog", "exit 2", SaveChoice::Cancel},
      {"xmessage", "exit 10", SaveChoice::Save},
      {"xmessage", "exit 11", SaveChoice::Discard},
      {"xmessage", "exit 12", SaveChoice::Cancel},
      {"xmessage", "exit 0", SaveChoice::Cancel},
  };
  for (const Case& c : cases) {
    // answeredBy makes the programs tried earlier fail, so the named one decides: zenity tells
    // Discard from Cancel by the label it printed, kdialog answers 0, 1 or 2, xmessage 10, 11 or
    // 12, and xmessage's 0 (closed) counts as Cancel.
    answeredBy(c.program, c.answer);
    EXPECT_EQ(askSave(text), c.choice) << c.program << ": " << c.answer;
  }
  fake("zenity", "exit 0");
  askSave(text);
  EXPECT_EQ(argsOf("zenity"), (std::vector<std::string>{"--question", "--no-markup", "--title=Kelvo", "--text=" + text,
                                                        "--ok-label=Save", "--cancel-label=Cancel",
                                                        "--extra-button=Discard"}));
  // The copy left by the xmessage cases above shows the text went to standard input.
  std::ifstream in(dir.path() / "xmessage.stdin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text + "\n");
  // Nothing can ask: the program is not held from quitting.
  EXPECT_EQ(askSaveWith(DialogPrograms{}, text), SaveChoice::Discard);
}

TEST_F(DialogsTest, ReplaceQuestionAnswers) {
  const std::string text = "A file named 'M31.png' already exists. Replace?";
  struct Case {
    const char* program;
    const char* answer;
    bool replace;
  };
  // kdialog's Yes button is labelled Keep and No is labelled Replace, so only its exit 1 replaces;
  // for zenity exit 0 replaces, and for xmessage only 10 does.
  const Case cases[] = {
      {"zenity", "exit 0", true},     {"zenity", "exit 1", false},    {"kdialog", "exit 0", false},
      {"kdialog", "exit 1", true},    {"kdialog", "exit 2", false},   {"xmessage", "exit 10", true},
      {"xmessage", "exit 11", false}, {"xmessage", "exit 0", false},
  };
  for (const Case& c : cases) {
    answeredBy(c.program, c.answer);
    EXPECT_EQ(askReplaceWith(DialogPrograms::onPath(), text), c.replace) << c.program << ": " << c.answer;
  }
  EXPECT_EQ(argsOf("kdialog"),
            (std::vector<std::string>{"--title", "Kelvo", "--warningyesnocancel", text, "--yes-label", "Keep",
                                      "--no-label", "Replace", "--cancel-label", "Cancel"}));
  EXPECT_EQ(argsOf("xmessage"), (std::vector<std::string>{"-title", "Kelvo", "-center", "-buttons",
                                                          "Replace:10,Cancel:11", "-default", "Cancel", "-file", "-"}));
  // Nothing can ask: the file is kept.
  EXPECT_FALSE(askReplaceWith(DialogPrograms{}, text));
}

TEST_F(DialogsTest, ConfirmQuestionAnswers) {
  const std::string text = "The project's folder was moved or renamed to '/photos/M31 <b>'. Save the project there?";
  struct Case {
    const char* program;
    const char* answer;
    bool confirmed;
  };
  // kdialog asks continue-or-cancel here, so its 0 confirms; xmessage's button 10 confirms, while
  // its 11 and 0 do not.
  const Case cases[] = {
      {"zenity", "exit 0", true},     {"zenity", "exit 1", false},    {"kdialog", "exit 0", true},
      {"kdialog", "exit 2", false},   {"xmessage", "exit 10", true},  {"xmessage", "exit 11", false},
      {"xmessage", "exit 0", false},
  };
  for (const Case& c : cases) {
    answeredBy(c.program, c.answer);
    EXPECT_EQ(askConfirm(text, "Save there"), c.confirmed) << c.program << ": " << c.answer;
  }
  EXPECT_EQ(argsOf("zenity"), (std::vector<std::string>{"--question", "--no-markup", "--title=Kelvo", "--text=" + text,
                                                        "--ok-label=Save there", "--cancel-label=Cancel"}));
  EXPECT_EQ(argsOf("kdialog"), (std::vector<std::string>{"--title", "Kelvo", "--warningcontinuecancel", text,
                                                         "--continue-label", "Save there"}));
  EXPECT_EQ(argsOf("xmessage"), (std::vector<std::string>{"-title", "Kelvo", "-center", "-buttons",
                                                          "Save there:10,Cancel:11", "-default", "Save there", "-file",
                                                          "-"}));
  // Nothing can ask: nothing is done.
  EXPECT_FALSE(askConfirmWith(DialogPrograms{}, text, "Save there"));
}

// The question can destroy a file: whichever program asks it, Return, Escape and
// closing the dialog keep the file, and only the button Replace replaces it. Each
// stand-in answers a key, the close button or a button (by its label) as its program
// documents: zenity: Return presses OK unless --default-cancel, Escape and closing
// answer 1; kdialog (KDE's message box): Return presses the first button (Yes, or
// Continue), Escape and closing answer as Cancel (2) where there is one and as No (1)
// in a yes/no question, and a button press answers 0 for Yes and Continue, 1 for No, 2
// for Cancel; xmessage: Return presses the -default button, Escape and closing answer 0.
TEST_F(DialogsTest, OnlyChoosingReplaceReplacesTheFile) {
  const std::string key = (dir.path() / "key").string();
  const std::map<std::string, std::string> programs = {
      {"zenity", "read -r key < '" + key + "'\n"
                 "case \"$key\" in\n"
                 "  Return) for a in \"$@\"; do [ \"$a\" = --default-cancel ] && exit 1; done; exit 0;;\n"
                 "  Escape|Close) exit 1;;\n"
                 "esac\n"
                 "for a in \"$@\"; do\n"
                 "  [ \"$a\" = \"--ok-label=$key\" ] && exit 0\n"
                 "  [ \"$a\" = \"--cancel-label=$key\" ] && exit 1\n"
                 "done\n"
                 "exit 255"},
      {"kdialog", "read -r key < '" + key + "'\n"
                  "yes=Yes no=No cancel=Cancel cont=Continue\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  case \"$1\" in\n"
                  "    --yesno|--warningyesno) kind=yesno;;\n"
                  "    --yesnocancel|--warningyesnocancel) kind=yesnocancel;;\n"
                  "    --warningcontinuecancel) kind=continuecancel;;\n"
                  "    --yes-label) yes=\"$2\";;\n"
                  "    --no-label) no=\"$2\";;\n"
                  "    --cancel-label) cancel=\"$2\";;\n"
                  "    --continue-label) cont=\"$2\";;\n"
                  "  esac\n"
                  "  shift\n"
                  "done\n"
                  "case \"$kind:$key\" in\n"
                  "  *:Return) exit 0;;\n"
                  "  yesno:Escape|yesno:Close) exit 1;;\n"
                  "  *:Escape|*:Close) exit 2;;\n"
                  "  continuecancel:\"$cont\") exit 0;;\n"
                  "  yesno:\"$yes\"|yesnocancel:\"$yes\") exit 0;;\n"
                  "  yesno:\"$no\"|yesnocancel:\"$no\") exit 1;;\n"
                  "  continuecancel:\"$cancel\"|yesnocancel:\"$cancel\") exit 2;;\n"
                  "esac\n"
                  "exit 255"},
      {"xmessage", "read -r key < '" + key + "'\n"
                   "[ \"$key\" = Escape ] || [ \"$key\" = Close ] && exit 0\n"
                   "while [ $# -gt 1 ]; do\n"
                   "  [ \"$1\" = -buttons ] && buttons=\"$2\"\n"
                   "  [ \"$1\" = -default ] && default=\"$2\"\n"
                   "  shift\n"
                   "done\n"
                   "[ \"$key\" = Return ] && key=\"$default\"\n"
                   "IFS=,\n"
                   "for button in $buttons; do\n"
                   "  [ \"${button%%:*}\" = \"$key\" ] && exit \"${button#*:}\"\n"
                   "done\n"
                   "exit 1"},
  };
  const struct {
    const char* key;
    bool replaced;
  } answers[] = {{"Return", false}, {"Escape", false}, {"Close", false}, {"Cancel", false}, {"Replace", true}};
  // Every program is tried with every key; only pressing Replace may replace.
  for (const auto& [program, answer] : programs) {
    answeredBy(program, answer);
    for (const auto& a : answers) {
      std::ofstream(key) << a.key << "\n";
      EXPECT_EQ(askReplace(replaceQuestion("/out/M31.png")), a.replaced) << program << ", " << a.key;
    }
  }
}

// A quit signal while a dialog waits for its answer ends the dialog's program (reaped,
// no other program tried) and answers as closing the dialog does; while the quit
// stands no dialog starts.
TEST_F(DialogsTest, AQuitSignalEndsAnOpenDialog) {
  const std::filesystem::path held = dir.path() / "held";
  // Records its process id, then waits as a dialog nobody answers does.
  fakeRecording("zenity", "echo $$ > '" + held.string() + "'; exec /bin/sleep 600");
  fakeRecording("kdialog", "exit 0");
  fakeRecording("xmessage", "exit 0");
  const struct {
    const char* what;
    std::function<void()> ask;
  } cases[] = {
      {"an alert: its text on standard error",
       [] {
         testing::internal::CaptureStderr();
         EXPECT_EQ(alertWith(DialogPrograms::onPath(), "no Vulkan device"), AlertShownBy::StandardError);
         EXPECT_NE(testing::internal::GetCapturedStderr().find("Kelvo: no Vulkan device"), std::string::npos);
       }},
      {"the Replace question", [] { EXPECT_FALSE(askReplace(replaceQuestion("/out/M31.png"))); }},
      {"the unsaved-work question", [] { EXPECT_EQ(askSave("Save the changes?"), SaveChoice::Cancel); }},
      {"a save dialog", [] { EXPECT_EQ(chooseFile(true, "png", "Save", ""), ""); }},
      {"the images' open dialog", [] { EXPECT_TRUE(pickExistingPaths("").empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(held);
    std::filesystem::remove(dir.path() / "calls");
    {
      // QuitSignals is installed for this scope; the sender thread waits up to 60 seconds for
      // zenity to write its id, then sends SIGTERM to this process.
      const QuitSignals signals([] {});
      std::thread sender([&] {
        std::error_code ec;
        EXPECT_TRUE(test::pollUntil([&] { return std::filesystem::file_size(held, ec) > 0 && !ec; },
                                    std::chrono::seconds(60)));
        ::kill(::getpid(), SIGTERM);
      });
      // This call blocks in the sleeping zenity until the signal ends it.
      c.ask();
      sender.join();
      pid_t dialog = 0;
      std::ifstream(held) >> dialog;
      ASSERT_GT(dialog, 0);
      // Signal 0 only checks for the process; a failure shows the dialog's process is gone and was
      // reaped.
      EXPECT_EQ(::kill(dialog, 0), -1);
      // Only one recorded call: no other program was tried after the signal.
      EXPECT_EQ(calls().size(), 1u);
      // Asking again while the quit stands starts no program.
      c.ask();
      EXPECT_EQ(calls().size(), 1u);
    }
    // Once the QuitSignals object leaves scope, raised() is false again for the next case.
    EXPECT_FALSE(QuitSignals::raised());
  }
}

TEST(DialogExtensionTest, AppendsUnlessPresentInAnyCase) {
  // An empty extension leaves the name as it is, and an empty name stays empty, a cancel staying a
  // cancel.
  EXPECT_EQ(withExtension("a", "png"), "a.png");
  EXPECT_EQ(withExtension("a.Png", "png"), "a.Png");
  EXPECT_EQ(withExtension("apng", "png"), "apng.png");
  EXPECT_EQ(withExtension("a.png", ""), "a.png");
  EXPECT_EQ(withExtension("", "png"), "");
  // Letters are paired with their other case in brackets, digits stay as they are and '*' is
  // escaped.
  EXPECT_EQ(anyCasePattern("r2*"), "*.[rR]2\\*");
}

}  // namespace
}  // namespace kelvo
