#pragma once
// Files a user may keep that look like the program's temporaries without being any
// (dates and counters where a writer's process id and letters would go, the form the
// temporaries had before they carried the program's mark, near misses of that mark),
// a user's folder named exactly in the temporaries' form, and a stale temporary of the
// program's own: what a write into their folder must keep and what it must remove.
// Test thread only.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temporaryName.h"

namespace kelvo::test {

inline const std::vector<std::string>& temporaryLookalikes() {
  static const std::vector<std::string> names{
      "session.20241215.snapshot.tmp",
      "M42_Ha.120000.20241215.tmp",
      "backup.2024.20241216.tmp",
      "next.png.4000000.abcdefgh.tmp",  // the unmarked form
      "next.png.kelvo-4000000-ABCDEFGH.tmp",
      "next.png.kelvo-04000000-abcdefgh.tmp",
      "next.png.kelvo-4000000-abcdefg.tmp",
      "next.png.kelvo-4000000-abcdefgh.tmp.bak",
      "next.png.kelvo-4000000-abcdefgh.TMP",
      "next.png.kelvo-99999999999-abcdefgh.tmp",
      "next.png.kelvo4000000-abcdefgh.tmp",
      ".kelvo-4000000-abcdefgh.tmp",
  };
  return names;
}

// Dates a file back by two minutes: long enough untouched to count as stale.
inline void ageFile(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2),
                                   error);
}

// Every lookalike in folder, two minutes old.
inline void plantLookalikes(const std::filesystem::path& folder) {
  for (const std::string& name : temporaryLookalikes()) {
    std::ofstream(folder / name) << "the user's " << name;
    ageFile(folder / name);
  }
}

// The lookalikes gone from folder or changed.
inline std::vector<std::string> lostLookalikes(const std::filesystem::path& folder) {
  std::vector<std::string> lost;
  for (const std::string& name : temporaryLookalikes()) {
    std::ifstream in(folder / name);
    std::string text;
    std::getline(in, text);
    if (text != "the user's " + name) lost.push_back(name);
  }
  return lost;
}

// A process id that no process has any more: that of a child that has ended.
inline pid_t endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// What a write of fileName killed long ago leaves: a temporary named as the program
// names them, for a process that has ended, two minutes old. Its name.
inline std::string plantStaleTemporary(const std::filesystem::path& folder, const std::string& fileName) {
  const std::string name = temporaryName(fileName, endedProcessId(), "k1lled00");
  std::ofstream(folder / name) << "torn";
  ageFile(folder / name);
  return name;
}

// A user's folder named exactly as the program names a temporary of fileName, for a
// process that has ended, two minutes old, holding a file: beside a user's files the
// program writes no folder under such a name, so it is the user's. Its name.
inline std::string plantTemporaryFormFolder(const std::filesystem::path& folder, const std::string& fileName) {
  const std::string name = temporaryName(fileName, endedProcessId(), "f0lder00");
  std::filesystem::create_directories(folder / name);
  std::ofstream(folder / name / "notes.txt") << "the user's notes";
  ageFile(folder / name);
  return name;
}

// Whether the folder plantTemporaryFormFolder made is there as it was.
inline bool keptTemporaryFormFolder(const std::filesystem::path& folder, const std::string& name) {
  std::ifstream in(folder / name / "notes.txt");
  std::string text;
  std::getline(in, text);
  return text == "the user's notes";
}

}  // namespace kelvo::test
