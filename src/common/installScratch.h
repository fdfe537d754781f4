#pragma once
// InstallScratch: the folder one add-on install downloads and unpacks into, made
// inside the add-on's download folder under a fresh temporary name
// (common/temporaryName.h) and locked for as long as it lives (common/
// staleTemporaries.h), so two installs never share one and a sweep never takes a live
// one. Dropped, it is removed with everything in it; what a killed install leaves is
// a stale temporary that the next sweep of the download folder removes. Not
// copyable; one thread.
#include <filesystem>
#include <system_error>

namespace kelvo {

class InstallScratch {
public:
  // Makes parent when missing, then the folder; false (operator bool) when either
  // fails, with error() saying why.
  explicit InstallScratch(const std::filesystem::path& parent);
  ~InstallScratch();
  InstallScratch(const InstallScratch&) = delete;
  InstallScratch& operator=(const InstallScratch&) = delete;

  explicit operator bool() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  const std::error_code& error() const { return error_; }

private:
  std::filesystem::path path_;
  std::error_code error_;
  int lockFd_ = -1;
};

}  // namespace kelvo
