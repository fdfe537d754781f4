#pragma once
// Vulkan result names and the one check every Vulkan call site uses.
#include <vulkan/vulkan.h>

namespace kelvo {

// The enumerator name of a result as spelled in the Vulkan headers, or null for a
// value the table does not know. Results newer than the installed headers are
// matched by number, so the table does not depend on the header version.
const char* vkErrorString(VkResult result);

// Returns on VK_SUCCESS; otherwise throws error_t "<name> failed (<result name>)",
// or "<name> failed (VkResult <number>)" for a result without a name.
void vkCheck(VkResult result, const char* name);

}  // namespace kelvo
