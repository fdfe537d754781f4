#pragma once
// Where the StarNet command-line tool lives once installed: "starnet/starnet2"
// under the application data folder. With no application data folder there is
// no install path, so nothing counts as installed.

#include <filesystem>

namespace kelvo {

// Empty when the application data folder is unavailable.
std::filesystem::path starnetExePath();
bool starnetInstalled();

}  // namespace kelvo
