#pragma once
// The desktop shell on Linux: xdg-open for folders and addresses, zenity for the
// open-file dialog. The *With forms take the program to run, so tests can give a
// stand-in; the public functions find the real one on PATH.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo {

// The first executable regular file of that name in an absolute PATH entry, or empty.
std::filesystem::path findProgram(const char* name);

// Starts opener with the folder (absolute and existing) or address (https:// only) as
// its one argument; the child is reaped on a thread of its own. Returns whether it
// started; an empty opener or a refused target is logged and does nothing.
bool openDirectoryWith(const std::filesystem::path& opener, const std::filesystem::path& folder);
bool openUrlWith(const std::filesystem::path& opener, const std::string& url);

// Runs a zenity-compatible file dialog, starting in `folder` when it is not empty;
// the chosen paths, or empty when the dialog was cancelled, failed or could not start.
std::vector<std::string> pickExistingPathsWith(const std::filesystem::path& dialog, const std::string& folder);

// The dialog's filter for the image extensions, matching any letter case
// ("*.[cC][rR]2" for cameras that write IMG_0001.CR2).
std::string imageFilePatterns();

}  // namespace kelvo
