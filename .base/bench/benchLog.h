#pragma once
// The log of a benchmark binary keeps to errors, so that information lines do not
// break up the benchmark table.
#include "common/log.h"

namespace kelvo::bench {

inline void logErrorsOnly() { log_file::global().open(nullptr, 1, true, false); }

}  // namespace kelvo::bench
