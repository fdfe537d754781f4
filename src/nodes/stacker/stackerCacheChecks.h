#pragma once
// What the stacker checks in its cache files before trusting them, beyond their syntax:
// the registration's counts and transforms, and the FITS files' size, planes, sample
// format and values. Each check throws error_t naming what is wrong, which the caller
// logs as its "cache ignored" reason. Plain functions; any thread.
#include <string>
#include <vector>

#include "nodes/stacker/stackerJson.h"

namespace kelvo {

struct FitsInfo;

// One record per light ("files" holds every light, or one SER file), a reference that
// was measured and maps onto itself, every frame matched against the stored reference,
// and each matched transform affine, of a sane scale and keeping the frame on the
// canvas of width x height (not checked when the size is not known, 0).
void checkRegistration(const RegistrationFile& file, int width, int height);

// The size the reference light's header gave when it was registered, or 0 x 0.
void registeredFrameSize(const std::vector<FrameAstrometry>& astrometry, int reference, int& width, int& height);

// A cache image is 32-bit float samples, unscaled, of width x height (either 0: not
// checked) in one of the allowed plane counts (1 or 3).
void checkCachedFitsLayout(const FitsInfo& info, int width, int height, bool greyAllowed, const char* what);

// "stack.fit": the layout above, every sample finite and within a frame's levels (the
// integrators write 0 where no frame landed), and the file's bytes those of `digest`.
void checkStackFile(const std::string& path, int width, int height, bool greyAllowed, const std::string& digest);

// RGBA pixels of a calibration master: every value within a frame's levels, or NaN
// where no frame gave the pixel a value.
void checkMasterPixels(const std::vector<float>& pixels);

}  // namespace kelvo
