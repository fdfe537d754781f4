#pragma once
// The progress callback of the image writers: the fraction done (0 to 1) and the
// caller's pointer. A null function reports nothing.

namespace kelvo {

using WriteProgress = void (*)(float fraction, void* user);

inline void reportProgress(WriteProgress progress, void* user, float fraction) {
  if (progress) progress(fraction, user);
}

}  // namespace kelvo
