/*
 * Copies a tone into the stretch pass's named uniforms, one chained call per value, so the shader
 * can evaluate the same mapping as stretch::map on the same numbers.
 */
#include "stretch/stretchUniforms.h"

#include "gpu/computeDispatch.h"

namespace kelvo::stretch {

void setUniforms(ComputeDispatch& pass, const Tone& tone) {
  const Settings& s = tone.settings;
  const ghs::Params& g = tone.ghs;
  // The mode goes as an int, and the GHS bounds come from the record rather than the settings;
  // toneOf has made them equal. The range's low and scale close the chain, so the pass can do the
  // same toUnit step as map before normalising.
  pass.uniform("stretchOp", static_cast<int>(s.mode))
      .uniform("blackPoint", s.black)
      .uniform("midtone", s.midtone)
      .uniform("whitePoint", s.white)
      .uniform("asinhStretch", s.asinhStretch)
      .uniform("asinhBlackPoint", s.asinhBlack)
      .uniform("asinhWhitePoint", s.asinhWhite)
      .uniform("asinhMidtone", s.asinhMidtone)
      .uniform("ghsBlackPoint", s.ghsBlack)
      .uniform("ghsWhitePoint", s.ghsWhite)
      .uniform("ghsLowProtect", g.LP)
      .uniform("ghsSymmetry", g.SP)
      .uniform("ghsHighProtect", g.HP)
      .uniform("ghsD", g.D)
      .uniform("ghsBranch", static_cast<int>(g.branch))
      .uniform("ghsB1", g.B1)
      .uniform("ghsA2", g.A2)
      .uniform("ghsB2", g.B2)
      .uniform("ghsC2", g.C2)
      .uniform("ghsD2", g.D2)
      .uniform("ghsE2", g.E2)
      .uniform("ghsA3", g.A3)
      .uniform("ghsB3", g.B3)
      .uniform("ghsC3", g.C3)
      .uniform("ghsD3", g.D3)
      .uniform("ghsE3", g.E3)
      .uniform("ghsA4", g.A4)
      .uniform("ghsB4", g.B4)
      .uniform("ghsQ", g.q)
      .uniform("ghsQ0", g.q0)
      .uniform("inputLow", tone.range.low)
      .uniform("inputScale", tone.range.scale);
}

}  // namespace kelvo::stretch
