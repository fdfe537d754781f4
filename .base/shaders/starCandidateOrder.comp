#version 450
// Between candidates and fitting: lists the candidates of the peak cells in the
// cells' order (rows of cells from the top, each from the left), the first `maxOut`
// of them. Appending as invocations finish would order them differently on every
// run, and which candidates share a fit's work group, and which are left out when
// there are too many, would follow that order.
//
// One work group: each invocation counts the candidates of its own run of cells,
// takes the counts of the runs before it as its offset and copies its candidates
// there.
#include "starCommon.glsl"

layout(local_size_x = 256) in;

layout(std430, binding = 0) readonly buffer Peaks { StarCandidate cells[]; } u_peaks;
layout(std430, binding = 1) writeonly buffer Candidates { StarCandidate candidates[]; } u_out;
layout(binding = 2) uniform Params {
  int cellCount;
  int maxOut;
};

shared uint s_counts[256];

void main() {
  uint runs = gl_WorkGroupSize.x;
  uint cells = uint(max(cellCount, 0));
  uint runLength = (cells + runs - 1u) / runs;
  uint first = min(gl_LocalInvocationIndex * runLength, cells);
  uint last = min(first + runLength, cells);

  uint count = 0u;
  for (uint i = first; i < last; ++i) {
    if (u_peaks.cells[i].packedXY != kStarNoPeak) ++count;
  }
  s_counts[gl_LocalInvocationIndex] = count;
  barrier();

  uint slot = 0u;
  for (uint k = 0u; k < gl_LocalInvocationIndex; ++k) slot += s_counts[k];
  uint limit = uint(max(maxOut, 0));
  for (uint i = first; i < last && slot < limit; ++i) {
    if (u_peaks.cells[i].packedXY == kStarNoPeak) continue;
    u_out.candidates[slot] = u_peaks.cells[i];
    ++slot;
  }
}
