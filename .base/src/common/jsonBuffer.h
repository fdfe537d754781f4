#pragma once
// strbuf_t: the growable byte buffer the JSON and BSON writers append to. Its
// capacity starts at 4096 bytes and doubles until the content fits; clear() keeps
// the capacity, so a per-thread buffer is reused without reallocating. One thread.
#include <cstddef>
#include <cstring>
#include <memory>

namespace kelvo::json {

class strbuf_t {
public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }

  // Makes room for count more bytes and returns where they go; commit() adds them.
  char* reserve(size_t count) {
    if (size_ + count > capacity_) grow(size_ + count);
    return data_.get() + size_;
  }
  void commit(size_t count) { size_ += count; }

  void append(const void* bytes, size_t count) {
    if (count == 0) return;  // bytes may be null then
    std::memcpy(reserve(count), bytes, count);
    size_ += count;
  }
  void push(char c) {
    *reserve(1) = c;
    ++size_;
  }

  // Zero-terminates the content (the terminator is not counted in size()).
  const char* c_str() {
    *reserve(1) = '\0';
    return data_.get();
  }

private:
  void grow(size_t needed) {
    size_t capacity = capacity_ ? capacity_ : 4096;
    while (capacity < needed) capacity *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kelvo::json
