#pragma once
// A C stdio stream that closes itself. Writers that must know whether the close
// succeeded take it back with release() and close it themselves.
#include <cstdio>
#include <memory>

namespace kelvo {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace kelvo
