#version 450
// Between candidates and fitting: lists the brightest `maxOut` candidates of the whole
// frame in the cells' order (rows of cells from the top, each from the left). The
// brightness bins "starCandidates" counted give the boundary bin, the faintest that
// is listed: every candidate brighter than it is listed, and of its own candidates an
// evenly spaced share that fills the list, so that share too covers the whole frame
// whatever the order of its rows. Appending as invocations finish would order the
// list differently on every run, and which candidates share a fit's work group would
// follow that order.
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
layout(std430, binding = 3) readonly buffer Bins { uint counts[]; } u_bins;

const uint kRuns = 256u;
const uint kBinsPerRun = kStarBrightnessBins / kRuns;

shared uint s_binCounts[256];  // candidates in each run of bins
shared uint s_brighter[256];   // candidates above the boundary bin in each run of cells
shared uint s_members[256];    // candidates in the boundary bin in each run of cells
shared uint s_boundary;
shared uint s_share;           // how many of the boundary bin's candidates are listed

// floor(a * b / n) and the remainder, for a, b <= n < 2^31, in 32-bit arithmetic:
// the 64-bit product divided bit by bit.
uvec2 mulDivMod(uint a, uint b, uint n) {
  if (n == 0u) return uvec2(0u);
  uint high, low;
  umulExtended(a, b, high, low);
  uint quotient = 0u, remainder = high;  // high < n, so the quotient fits
  for (int bit = 31; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((low >> uint(bit)) & 1u);
    quotient <<= 1;
    if (remainder >= n) {
      remainder -= n;
      quotient |= 1u;
    }
  }
  return uvec2(quotient, remainder);
}

void main() {
  uint run = gl_LocalInvocationIndex;
  uint limit = uint(max(maxOut, 0));

  // The boundary bin: counted from the brightest, the bin where the list fills up.
  // When every candidate fits it is bin 0, listed whole.
  uint firstBin = run * kBinsPerRun;
  uint inBins = 0u;
  for (uint b = firstBin; b < firstBin + kBinsPerRun; ++b) inBins += u_bins.counts[b];
  s_binCounts[run] = inBins;
  if (run == 0u) {
    s_boundary = 0u;
    s_share = u_bins.counts[0];
  }
  barrier();
  uint brighter = 0u;
  for (uint k = run + 1u; k < kRuns; ++k) brighter += s_binCounts[k];
  if (brighter < limit && brighter + inBins >= limit) {
    for (uint b = firstBin + kBinsPerRun; b-- > firstBin;) {
      uint count = u_bins.counts[b];
      if (brighter + count >= limit) {
        s_boundary = b;
        s_share = limit - brighter;
        break;
      }
      brighter += count;
    }
  }
  barrier();
  uint boundary = s_boundary;
  uint share = s_share;
  uint members = u_bins.counts[boundary];

  uint cells = uint(max(cellCount, 0));
  uint runLength = (cells + kRuns - 1u) / kRuns;
  uint first = min(run * runLength, cells);
  uint last = min(first + runLength, cells);
  uint brighterHere = 0u, membersHere = 0u;
  for (uint i = first; i < last; ++i) {
    if (u_peaks.cells[i].packedXY == kStarNoPeak) continue;
    uint bin = starCandidateBin(u_peaks.cells[i]);
    if (bin > boundary) ++brighterHere;
    if (bin == boundary) ++membersHere;
  }
  s_brighter[run] = brighterHere;
  s_members[run] = membersHere;
  barrier();

  uint brighterBefore = 0u, membersBefore = 0u;
  for (uint k = 0u; k < run; ++k) {
    brighterBefore += s_brighter[k];
    membersBefore += s_members[k];
  }
  // Member m of the boundary bin is listed when floor((m + 1) * share / members) passes
  // floor(m * share / members): `spacing` carries m * share mod members from member
  // to member, and the members before this run took floor(m * share / members) slots.
  uvec2 taken = mulDivMod(membersBefore, share, members);
  uint spacing = taken.y;
  uint slot = brighterBefore + taken.x;
  for (uint i = first; i < last && slot < limit; ++i) {
    if (u_peaks.cells[i].packedXY == kStarNoPeak) continue;
    uint bin = starCandidateBin(u_peaks.cells[i]);
    bool listed = bin > boundary;
    if (bin == boundary) {
      spacing += share;
      listed = spacing >= members;
      if (listed) spacing -= members;
    }
    if (listed) {
      u_out.candidates[slot] = u_peaks.cells[i];
      ++slot;
    }
  }
}
