#pragma once
// The versions of the results the stacker keeps in its cache folder
// (common/resultVersion.h). Raise one whenever the same inputs and settings would give
// other results than its files hold.
#include "common/resultVersion.h"

namespace kelvo {

// "registration.bson": the frames' measures, grades, transforms and the frames left
// out. Raise for a change of loading, detection, background measure, grading or
// matching. Records without a version may hold grey frames registered among colour
// ones, which registration now leaves out.
inline constexpr ResultVersion kRegistrationResults{1, 0};

// The "fingerprints" member of "registration.bson" and "calibration.bson": each
// input file's modification time, fingerprint and content digest (inputStamps.h).
// Raise when the fingerprint reads other parts of a file or digests them otherwise:
// records of another version cannot be compared as stamps. Version 1 held the lights'
// prints alone, read with a shorter head (kEarlierFingerprintHead); they compare as such.
inline constexpr ResultVersion kInputStamps{2, 1};

// "calibration.bson" with "dark.fit" and "flat.fit". Raise for a change of how the
// masters are stacked, which frames they take or the flat's levels. Records without a
// version hold version 1, which took each flat frame's values without light into its
// master and its levels.
inline constexpr ResultVersion kMastersResults{2, 1};

// "stack.fit", described by the "integrated" block of "registration.bson". Raise for a
// change of the placement, the integrators or the stack's astrometry. Stacks without a
// version were placed before the grid followed the frames' centres (a turned half of
// the frames fell outside it).
inline constexpr ResultVersion kStackResults{1, 0};

}  // namespace kelvo
