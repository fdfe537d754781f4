#pragma once
// Platform services: everything the system needs from the desktop apart from the
// window. Free functions without state of their own (the sRGB profile is cached).
// Any thread may call them, except pickExistingPaths, openDirectory and openUrl,
// which belong to the user-interface thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {

// The modifier keys keyDown knows.
enum class Key : int { Option = 0, Shift = 1, Control = 2 };

// What a child program left behind: its exit code (1 when a signal ended it) and
// its standard output and error, interleaved as written and cut after about 4 KB.
struct ProcessResult {
  int32_t exitCode = 0;
  std::string output;
};

// Read-only files shipped with the application, by plain relative name.
// resourceExists is true only for an existing regular file; a null or empty name is false.
bool resourceExists(const char* name);
// The whole file. Throws error_t "resource name is empty", "resource not found: %s"
// or "resource %s is empty".
std::vector<uint8_t> loadResource(const char* name);

// The per-user application data folder (".../Kelvo"; not created here), or empty.
std::filesystem::path appDataDir();
// The folder holding the running executable, or empty.
std::filesystem::path executableDir();

// Makes a new folder only this user may enter (mode 0700) in the system temporary
// folder, named `prefix` and six random characters; the name cannot be taken or
// planted by another user beforehand. Throws error_t "cannot create %s: %s".
std::filesystem::path makePrivateTempFolder(const std::string& prefix);

// Ask the desktop to show a folder (absolute, existing) or open an https:// address.
// Anything else, or a desktop without an opener, does nothing. Never throws.
void openDirectory(const std::filesystem::path& path);
void openUrl(const std::string& url);

// A modal dialog for choosing existing image files, starting in `folder` when it is
// not empty; their paths in the dialog's order, or an empty list when cancelled or
// unavailable.
std::vector<std::string> pickExistingPaths(const std::string& folder);

// The system's trusted root certificates, each as DER, in the system's order;
// empty when none can be read.
std::vector<std::vector<uint8_t>> systemRootCertificates();

// The sRGB ICC profile, built on the first call and cached for the process;
// empty (with one warning) when it cannot be built.
const std::vector<uint8_t>& systemSrgbProfile();

// Whether the modifier key is held at this moment.
bool keyDown(Key key);

// Runs a program (by path, no search) with the arguments to its end, in workingDir
// when that is not empty. Throws error_t "failed to start %s (%d)", "process wait
// failed", or "cancelled" once cancel is set (the child is terminated and reaped).
// A child that ran and failed is not an error: read exitCode and output.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir, const std::atomic<bool>& cancel);

// How a program shipped beside the executable ended.
struct HelperEnd {
  int32_t exitCode = 0;  // 0 when a signal ended it
  int32_t signal = 0;    // the signal that ended it, else 0
};

// A helper's standard output as the reader given to runHelper sees it: copies up to
// `size` bytes into `into` and answers how many, 0 only at the end.
using HelperOutput = std::function<size_t(void* into, size_t size)>;

// Runs a helper shipped with this program (by path) with the arguments, in a process
// group of its own. The helper cannot outlive the thread that started it: the
// program's end, however it comes, ends it too. `read` is given its standard output
// (its standard error is the parent's), which ends where the pipe does or once the
// helper has ended, whoever else holds the pipe (what the helper left running is then
// killed); then the helper is awaited. When `read` throws, the pipe is closed (a
// helper still writing ends) and, once the helper has ended, the exception passes on;
// unless the helper failed otherwise than by the closed pipe (SIGPIPE): its end tells
// more and is returned. Once `cancel` (may be null) is set, the helper and its group
// are ended (SIGTERM, shortly after SIGKILL) and error_t "cancelled" is thrown. Throws
// error_t "failed to start '%s': %s" (the path, the reason) or "process wait failed".
HelperEnd runHelper(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::function<void(const HelperOutput& output)>& read, const std::atomic<bool>* cancel);

}  // namespace kelvo
