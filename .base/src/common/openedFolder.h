#pragma once
// The folder of the frame or project file the user opened last, where the next file
// dialog starts. Process-wide, kept for the run only; any thread.
#include <string>

namespace kelvo {

// Remembers the folder holding `path` (a file); an empty path or one without a
// folder changes nothing.
void rememberOpenedFile(const std::string& path);
// The folder remembered last, or the empty text.
std::string lastOpenedFolder();

}  // namespace kelvo
