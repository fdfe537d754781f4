#pragma once
// The names the replacing files give their temporaries, made and recognised here and
// nowhere else: "<file name>.kelvo-<process id>-<8 letters or digits>.tmp". The
// ".kelvo-" marker is what tells the program's own temporaries from a user's files
// that merely look like temporaries ("session.20241215.snapshot.tmp"): only names of
// this form may ever be swept away. Any thread; all but freshTemporaryName are pure.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// How many letters or digits (0-9, a-z) a temporary's name carries to be unique.
inline constexpr size_t kTemporaryLetters = 8;
// How much of the file's name a temporary's name keeps: with the rest it stays within
// the 255 bytes a name may have.
inline constexpr size_t kTemporaryStemBytes = 200;

// The temporary's name for the file called fileName (its first 200 bytes), written by
// process writer, with letters: kTemporaryLetters of 0-9 and a-z.
std::string temporaryName(std::string_view fileName, pid_t writer, std::string_view letters);

// temporaryName for this process, with fresh random letters.
std::string freshTemporaryName(std::string_view fileName);

// The writer's process id when name is one temporaryName makes (a stem of 1 to 200
// bytes, a process id above 0 without leading zeros); 0 for every other name.
pid_t temporaryWriter(std::string_view name);

}  // namespace kelvo
