#pragma once
// IFile: a whole file mapped read-only into memory. Move-only; unmapped and
// closed by the destructor or reset(). Any thread; one owner at a time.
#include <cstdint>
#include <string>

namespace kelvo {

class IFile {
public:
  IFile() = default;
  // Throws error_t "failed to open '%s'", "failed to read '%s'" or "failed to map '%s'"
  // (an empty file cannot be mapped).
  explicit IFile(const std::string& path);
  ~IFile();
  IFile(IFile&& other) noexcept;
  IFile& operator=(IFile&& other) noexcept;
  IFile(const IFile&) = delete;
  IFile& operator=(const IFile&) = delete;

  void reset();

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  void* base_ = nullptr;
  int fd_ = -1;
};

}  // namespace kelvo
