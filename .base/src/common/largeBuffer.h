#pragma once
// Sizing vectors that hold whole images. Fresh memory costs a page fault per 4 KiB
// page on first touch, which for a frame of a hundred megabytes can outweigh its
// decoding; asking for transparent huge pages cuts the faults 512-fold where the
// system grants them (and changes nothing where it does not).
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace kelvo {

// Advises the kernel to back the whole 2 MiB pages inside [data, data + bytes) with
// huge pages. Does nothing for small ranges or where unsupported.
void adviseHugePages(void* data, size_t bytes);

// Has the kernel fault in the pages of [data, data + bytes) now (new pages zeroed,
// present ones unchanged), so that the first writes into them do not fault. Does
// nothing where the kernel cannot (before Linux 5.14).
void populatePages(void* data, size_t bytes);

// Resizes v to count elements, keeping its contents and value-initialising the new
// ones; when v must grow, the new buffer is advised for huge pages before it is touched.
template <typename T>
void resizeLarge(std::vector<T>& v, size_t count) {
  if (v.capacity() < count) {
    std::vector<T> fresh;
    fresh.reserve(count);
    adviseHugePages(fresh.data(), count * sizeof(T));
    fresh.insert(fresh.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v = std::move(fresh);
  }
  v.resize(count);
}

// Empties v and gives it room for count elements without constructing them: new
// storage is advised for huge pages and faulted in, so that a copy appended into it
// (Image::readback into a vector) writes each byte once, at memory speed, where
// resizing first would write it twice.
template <typename T>
void reserveLarge(std::vector<T>& v, size_t count) {
  v.clear();
  if (v.capacity() >= count) return;
  std::vector<T> fresh;
  fresh.reserve(count);
  adviseHugePages(fresh.data(), count * sizeof(T));
  populatePages(fresh.data(), count * sizeof(T));
  v = std::move(fresh);
}

}  // namespace kelvo
