#include "gpuTestContext.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/log.h"

namespace kelvo::test {

namespace {

class GpuEnvironment : public ::testing::Environment {
public:
  void TearDown() override { context.reset(); }
  std::unique_ptr<GpuContext> context;
};

// Registered before main, so the context goes before gtest's own teardown.
GpuEnvironment* const environment =
    static_cast<GpuEnvironment*>(::testing::AddGlobalTestEnvironment(new GpuEnvironment));

// Lavapipe keeps state it builds on its first graphics draw in globals it never
// frees; when the loader unloads the driver with the last instance, the leak checker
// of sanitizer builds reports that state as leaked. Kept loaded to the end of the
// process, the driver's globals still reach it. Nothing happens with another driver.
void keepDriverLoaded() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); }

}  // namespace

GpuValidation failingValidation() {
  GpuValidation validation;
  validation.enabled = true;
  validation.report = [](VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                         VkDebugUtilsMessageTypeFlagsEXT type, const char* message) {
    // Loader chatter (general messages) is not about our use of the API.
    if (!(type & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                  VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT))) {
      log_file::global().warning("[vulkan] %s", message);
      return;
    }
    ADD_FAILURE() << "Vulkan validation "
                  << (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning")
                  << ": " << message;
  };
  return validation;
}

GpuContext& gpu() {
  if (!environment->context) {
    auto context = std::make_unique<GpuContext>(failingValidation());
    context->initHeadless();
    keepDriverLoaded();
    environment->context = std::move(context);
  }
  return *environment->context;
}

}  // namespace kelvo::test
