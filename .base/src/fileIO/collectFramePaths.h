#pragma once
// Turning the paths a user gave (files and folders) into the sorted list of frame
// files a Sequence is built from. No shared state; runs on the caller's thread.
#include <string>
#include <vector>

namespace kelvo {

// Named files must have a frame extension; folders are walked recursively (links to
// folders are not followed) and contribute their frame files. The result is sorted by
// the ASCII-lower-cased paths, ties by the paths' bytes, and holds each file once
// (equal paths, or two paths of one file). Empty inputs are skipped.
// Throws error_t "failed to open '%s'", "unsupported extension '%s'" or
// "no supported files"; a failure while walking a folder propagates as the
// file-system error.
std::vector<std::string> collectFramePaths(const std::vector<std::string>& inputs);

}  // namespace kelvo
