#pragma once
// Whether two paths name one file, however each is written: relative or absolute,
// with "." and "..", through symbolic links, or as two hard links. Any thread.
#include <string>

namespace kelvo {

// Where both files exist, by the file system's identity (device and inode); otherwise
// by their absolute forms with "." and ".." folded and the links that exist resolved.
// Empty paths name no file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace kelvo
