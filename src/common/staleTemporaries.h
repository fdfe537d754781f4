#pragma once
// Telling the temporaries of writers that are gone from those still being written,
// and removing the former. A writer holds an open-file-description lock on its
// temporary (a file or a folder, named by temporaryName) until it renames or removes
// it; the lock dies with the writer, whatever process id it had in its own namespace
// or on another host. A temporary is stale when nobody holds its lock, its process is
// gone from here (which also covers the moment between its making and its locking),
// and it has been left untouched for as long as the caller asks. Names of any other
// form are never touched, and a folder only where the caller says the program makes
// its own scratch folders: beside a user's files, a folder of the temporaries' form is
// the user's (only files are written there under such names). Any thread.
#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace kelvo {

// How long a temporary nobody holds must have been left untouched to count as stale
// for the sweeps beside the program's files: a writer in another process namespace
// takes its lock just after making the file.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// What a sweep may take: the program's temporary files only (beside a user's files),
// or its scratch folders too (the add-on installers' own folders).
enum class TemporaryKinds { files, filesAndFolders };

// Takes the lock that says the temporary open on fd is being written: a write lock on
// a file (fd open for writing), a read lock on a folder. False when it cannot be taken.
bool holdTemporaryLock(int fd, bool folder);

// Whether the temporary at path, made by process writer, is stale and of the kinds.
bool staleTemporary(const std::filesystem::path& path, pid_t writer, std::chrono::seconds untouched,
                    TemporaryKinds kinds);

// Removes the stale temporaries of the kinds directly inside folder, whichever file
// they were to replace: a file is unlinked, a folder removed with everything in it
// (links inside removed, never followed).
void removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds untouched,
                            TemporaryKinds kinds);

}  // namespace kelvo
