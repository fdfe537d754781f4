#pragma once
// The uniforms of the GPU pass "stretch" for a tone: the mode, every curve's points
// and parameters, and the GHS record with its clamped segment bounds and the
// normalisation q and q0 ("ghsQ", "ghsQ0") its guarded evaluation reads. The tone's
// settings are already sanitised, so the pass sees exactly what stretch::map uses.
// Sets the uniforms of one pass being filled; the pass's thread.
#include "stretch/stretchTone.h"

namespace kelvo {

class ComputeDispatch;

namespace stretch {

void setUniforms(ComputeDispatch& pass, const Tone& tone);

}  // namespace stretch
}  // namespace kelvo
