// Feeds arbitrary file names, one a line, to the temporaries' recogniser and to the
// sweep a write makes of its folder. A name the recogniser takes is one the maker
// makes, read back whole. Among the same names as files left long ago, a write into
// their folder, and then an installer's sweep of killed installs' leftovers, remove
// only names the maker makes, and every one of those whose writer cannot be running
// (its process id above the system's highest).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/addonInstall.h"
#include "common/replacingFile.h"
#include "common/temporaryName.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMostNames = 8;

const fs::path& folder() {
  static const fs::path made = [] {
    const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = root / ("kelvo-fuzz-temporaries-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  return made;
}

long highestProcessId() {
  static const long highest = [] {
    long value = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> value;
    return value > 0 ? value : 4194304;
  }();
  return highest;
}

// The maker's name from the parts the recogniser found in name.
void checkReadBack(const std::string& name, pid_t writer) {
  const size_t tail = std::string_view(".kelvo-").size() + std::to_string(writer).size() + 1 + kelvo::kTemporaryLetters +
                      std::string_view(".tmp").size();
  if (writer < 0 || name.size() <= tail) std::abort();
  const std::string stem = name.substr(0, name.size() - tail);
  const std::string letters = name.substr(name.size() - 4 - kelvo::kTemporaryLetters, kelvo::kTemporaryLetters);
  if (kelvo::temporaryName(stem, writer, letters) != name) std::abort();
}

bool fileName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  for (size_t start = 0; start <= text.size() && names.size() < kMostNames;) {
    const size_t end = std::min(text.find('\n', start), text.size());
    names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path(), error);
  std::set<std::string> planted;
  for (const std::string& name : names) {
    if (const pid_t writer = kelvo::temporaryWriter(name); writer != 0) checkReadBack(name, writer);
    if (!fileName(name) || name == "target" || planted.count(name)) continue;
    std::ofstream(folder() / name) << "x";
    fs::last_write_time(folder() / name, fs::file_time_type::clock::now() - std::chrono::minutes(2), error);
    if (fs::is_regular_file(folder() / name)) planted.insert(name);
  }

  const auto check = [&] {
    for (const std::string& name : planted) {
      const pid_t writer = kelvo::temporaryWriter(name);
      const bool removed = !fs::exists(fs::symlink_status(folder() / name, error));
      if (removed && writer == 0) std::abort();
      if (!removed && writer > highestProcessId()) std::abort();
    }
  };
  { kelvo::ReplacingFile dropped((folder() / "target").string()); }
  check();
  kelvo::removeInstallLeftovers(folder());
  check();
  return 0;
}
