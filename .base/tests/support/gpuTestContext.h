#pragma once
// The GPU test fixture: one headless context per test binary, with the Khronos
// validation layer on and every validation warning or error failing the test that
// caused it.
#include "gpu/gpuContext.h"

namespace kelvo::test {

// The shared headless context, made on first use and destroyed after the last test.
GpuContext& gpu();

// Validation that fails the running test on any warning or error, for tests that
// make a context of their own.
GpuValidation failingValidation();

}  // namespace kelvo::test
