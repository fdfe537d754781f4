// The stages of ratio-corrected demosaicing over one 16 x 16 work group's tile, shared
// by "rcdDebayer" and "rcdHoles". The including shader declares phaseX and phaseY
// (the red photosite's column and row in the 2 x 2 cell) and, first,
// `float cfa(int x, int y)`: the mosaic at (x, y) relative to the tile's top-left
// pixel, anywhere within kMosaicR of the tile.
//
// Each work group runs the stages over its tile and the apron the later stages reach,
// one barrier apart, keeping each stage's results in shared memory:
//   1. the mosaic, as cfa gives it;
//   2. vertical/horizontal direction (all non-green sites of the green stage's reach,
//      green sites next to the tile), the 3 x 3 low-pass at non-green sites, and the
//      diagonal direction at non-green sites;
//   3. green at non-green sites: neighbour greens scaled by the ratio of low-pass
//      values, weighted by inverse gradients, blended by the sharper of the site's and
//      its neighbourhood's direction;
//   4. the opposite color at red and blue sites from diagonal color differences;
//   5. red and blue at green sites from cardinal color differences, and the output.
// Each stage's sites are spread over the group's lanes in loops of 256: a lane whose
// items are done still runs the body masked off, so stages that may run together share
// one loop (both directions), and the green sites' red and blue are split over the lanes
// instead of every lane computing both behind its own color test.
// A site that is not finite (a calibration hole) spreads to every result it reaches,
// so no result is made from part of its stencil: the floors and the choice of
// direction below keep NaN.
// The host's CPU reference in the tests follows the same arithmetic.

const int kGroup = 16;
const float kEps = 1e-5;
const float kEpsSq = 1e-10;

// Reach of each stage around the tile (pixels) and the side of its square.
const int kVhR = 6;
const int kVhN = kGroup + 2 * kVhR;
const int kLpfR = 7;
const int kLpfN = kGroup + 2 * kLpfR;
const int kGreenR = 5;
const int kGreenN = kGroup + 2 * kGreenR;
const int kPqR = 4;
const int kPqN = kGroup + 2 * kPqR;
const int kChromaR = 3;
const int kChromaN = kGroup + 2 * kChromaR;
// How far the stages read the mosaic around the tile: the directions' line energies.
const int kMosaicR = kVhR + 4;

shared float sVh[kVhN * kVhN];
// The low-pass until the green stage is done, then the opposite color at red and
// blue sites (a smaller square).
shared float sLpfChroma[kLpfN * kLpfN];
shared float sGreen[kGreenN * kGreenN];
// The diagonal direction until the opposite colors are done, then red (first half)
// and blue at the tile's green sites.
shared float sPq[kPqN * kPqN];

#include "finiteValue.glsl"

// max(v, floor), but NaN for a value that is not finite: max would take the floor.
float floorKeepingNaN(float v, float floor) { return finiteValue(v) ? max(v, floor) : nanValue(); }

float vh(int x, int y) { return sVh[(y + kVhR) * kVhN + x + kVhR]; }
float lpf(int x, int y) { return floorKeepingNaN(sLpfChroma[(y + kLpfR) * kLpfN + x + kLpfR], kEps); }
float chroma(int x, int y) { return sLpfChroma[(y + kChromaR) * kChromaN + x + kChromaR]; }
float green(int x, int y) { return sGreen[(y + kGreenR) * kGreenN + x + kGreenR]; }
float pq(int x, int y) { return sPq[(y + kPqR) * kPqN + x + kPqR]; }

int px() { return phaseX & 1; }
int py() { return phaseY & 1; }
bool isGreen(int x, int y) { return ((x + y + px() + py()) & 1) != 0; }
// At a non-green site: red when the column matches the red column.
bool isRed(int x) { return (x & 1) == px(); }

// The k-th site of one kind (green or not) in the square of side n (even) at (r0, r0).
ivec2 siteOf(int k, int n, int r0, bool greenSites) {
  int perRow = n / 2;
  int y = r0 + k / perRow;
  int first = (y + r0 + px() + py() + (greenSites ? 1 : 0)) & 1;
  return ivec2(r0 + 2 * (k % perRow) + first, y);
}

// Band-pass along a line, blind to a flat color (constant plus the 2-pixel color
// alternation): taps -1 3 1 -6 1 3 -1, centred on a[c] of nine values along it.
float bandPass(float a[9], int c) {
  return -a[c - 3] + 3.0 * a[c - 2] + a[c - 1] - 6.0 * a[c] + a[c + 1] + 3.0 * a[c + 2] - a[c + 3];
}

// Energy of the band-pass at the site and its two neighbours along the line, from
// the nine values around it read once.
float lineEnergy(ivec2 p, ivec2 d) {
  float a[9];
  for (int k = 0; k < 9; ++k) a[k] = cfa(p.x + (k - 4) * d.x, p.y + (k - 4) * d.y);
  float e0 = bandPass(a, 3);
  float e1 = bandPass(a, 4);
  float e2 = bandPass(a, 5);
  return floorKeepingNaN(e0 * e0 + e1 * e1 + e2 * e2, kEpsSq);
}

// Share of the first direction's energy: near 1 means interpolate along the second.
float direction(ivec2 p, ivec2 first, ivec2 second) {
  float e1 = lineEnergy(p, first);
  float e2 = lineEnergy(p, second);
  return e1 / (e1 + e2);
}

float lowPass(int x, int y) {
  return cfa(x, y) + 0.5 * (cfa(x, y - 1) + cfa(x, y + 1) + cfa(x - 1, y) + cfa(x + 1, y)) +
         0.25 * (cfa(x - 1, y - 1) + cfa(x + 1, y - 1) + cfa(x - 1, y + 1) + cfa(x + 1, y + 1));
}

// The sharper of the site's direction and the mean of its four diagonal neighbours';
// NaN when either is.
float discriminate(float central, float n1, float n2, float n3, float n4) {
  float neighbourhood = 0.25 * (n1 + n2 + n3 + n4);
  float sharper = abs(0.5 - central) < abs(0.5 - neighbourhood) ? neighbourhood : central;
  return finiteValue(neighbourhood) ? sharper : nanValue();
}

// Two opposite estimates, each weighted by the other side's gradient.
float blend(float estA, float gradA, float estB, float gradB) {
  return (gradB * estA + gradA * estB) / (gradA + gradB);
}

// Green at a red or blue site.
float greenAt(int x, int y) {
  float c = cfa(x, y);
  float n1 = cfa(x, y - 1), s1 = cfa(x, y + 1), w1 = cfa(x - 1, y), e1 = cfa(x + 1, y);
  float gradN = kEps + abs(n1 - s1) + abs(c - cfa(x, y - 2)) + abs(n1 - cfa(x, y - 3)) +
                abs(cfa(x, y - 2) - cfa(x, y - 4));
  float gradS = kEps + abs(n1 - s1) + abs(c - cfa(x, y + 2)) + abs(s1 - cfa(x, y + 3)) +
                abs(cfa(x, y + 2) - cfa(x, y + 4));
  float gradW = kEps + abs(w1 - e1) + abs(c - cfa(x - 2, y)) + abs(w1 - cfa(x - 3, y)) +
                abs(cfa(x - 2, y) - cfa(x - 4, y));
  float gradE = kEps + abs(w1 - e1) + abs(c - cfa(x + 2, y)) + abs(e1 - cfa(x + 3, y)) +
                abs(cfa(x + 2, y) - cfa(x + 4, y));

  float l = lpf(x, y);
  float estN = n1 * 2.0 * l / (l + lpf(x, y - 2));
  float estS = s1 * 2.0 * l / (l + lpf(x, y + 2));
  float estW = w1 * 2.0 * l / (l + lpf(x - 2, y));
  float estE = e1 * 2.0 * l / (l + lpf(x + 2, y));

  float v = blend(estN, gradN, estS, gradS);
  float h = blend(estW, gradW, estE, gradE);
  float d = discriminate(vh(x, y), vh(x - 1, y - 1), vh(x + 1, y - 1), vh(x - 1, y + 1),
                         vh(x + 1, y + 1));
  return v + d * (h - v);
}

// Blue at a red site or red at a blue site, from the raw diagonal neighbours.
float chromaAt(int x, int y) {
  float g = green(x, y);
  float nw = cfa(x - 1, y - 1), ne = cfa(x + 1, y - 1), sw = cfa(x - 1, y + 1), se = cfa(x + 1, y + 1);
  float gradNW = kEps + abs(nw - se) + abs(nw - cfa(x - 3, y - 3)) + abs(g - green(x - 2, y - 2));
  float gradSE = kEps + abs(nw - se) + abs(se - cfa(x + 3, y + 3)) + abs(g - green(x + 2, y + 2));
  float gradNE = kEps + abs(ne - sw) + abs(ne - cfa(x + 3, y - 3)) + abs(g - green(x + 2, y - 2));
  float gradSW = kEps + abs(ne - sw) + abs(sw - cfa(x - 3, y + 3)) + abs(g - green(x - 2, y + 2));

  float p = blend(nw - green(x - 1, y - 1), gradNW, se - green(x + 1, y + 1), gradSE);
  float q = blend(ne - green(x + 1, y - 1), gradNE, sw - green(x - 1, y + 1), gradSW);
  float d = discriminate(pq(x, y), pq(x - 1, y - 1), pq(x + 1, y - 1), pq(x - 1, y + 1),
                         pq(x + 1, y + 1));
  return g + p + d * (q - p);
}

// Red or blue (`red` says which) at a non-green site: raw or reconstructed.
float colorAt(int x, int y, bool red) { return isRed(x) == red ? cfa(x, y) : chroma(x, y); }

// Red or blue at a green site, from the four cardinal color differences.
float colorAtGreen(int x, int y, bool red) {
  float g = green(x, y);
  float n1 = colorAt(x, y - 1, red), s1 = colorAt(x, y + 1, red);
  float w1 = colorAt(x - 1, y, red), e1 = colorAt(x + 1, y, red);
  float gradN = kEps + abs(g - green(x, y - 2)) + abs(n1 - s1) + abs(n1 - colorAt(x, y - 3, red));
  float gradS = kEps + abs(g - green(x, y + 2)) + abs(n1 - s1) + abs(s1 - colorAt(x, y + 3, red));
  float gradW = kEps + abs(g - green(x - 2, y)) + abs(w1 - e1) + abs(w1 - colorAt(x - 3, y, red));
  float gradE = kEps + abs(g - green(x + 2, y)) + abs(w1 - e1) + abs(e1 - colorAt(x + 3, y, red));

  float v = blend(n1 - green(x, y - 1), gradN, s1 - green(x, y + 1), gradS);
  float h = blend(w1 - green(x - 1, y), gradW, e1 - green(x + 1, y), gradE);
  float d = discriminate(vh(x, y), vh(x - 1, y - 1), vh(x + 1, y - 1), vh(x - 1, y + 1),
                         vh(x + 1, y + 1));
  return g + v + d * (h - v);
}

// The demosaiced color of the calling lane's pixel of the tile. Every lane of the
// group calls it, in uniform control flow (the stages are a barrier apart).
vec3 demosaicTile() {
  const int local = int(gl_LocalInvocationIndex);
  const int threads = kGroup * kGroup;
  const ivec2 vertical = ivec2(0, 1), horizontal = ivec2(1, 0);

  // One loop over the vertical/horizontal direction's sites (non-green sites of its
  // square, then green sites next to the tile) and the diagonal direction's.
  const int nearN = kGroup + 2;
  const int vhSites = kVhN * kVhN / 2;
  const int nearSites = nearN * nearN / 2;
  const int pqSites = kPqN * kPqN / 2;
  for (int k = local; k < vhSites + nearSites + pqSites; k += threads) {
    bool inVh = k < vhSites;
    bool inNear = !inVh && k < vhSites + nearSites;
    bool inPq = k >= vhSites + nearSites;
    ivec2 p = inVh     ? siteOf(k, kVhN, -kVhR, false)
              : inNear ? siteOf(k - vhSites, nearN, -1, true)
                       : siteOf(k - vhSites - nearSites, kPqN, -kPqR, false);
    float d = direction(p, inPq ? ivec2(1, 1) : vertical, inPq ? ivec2(1, -1) : horizontal);
    if (inPq) sPq[(p.y + kPqR) * kPqN + p.x + kPqR] = d;
    else sVh[(p.y + kVhR) * kVhN + p.x + kVhR] = d;
  }
  for (int k = local; k < kLpfN * kLpfN / 2; k += threads) {
    ivec2 p = siteOf(k, kLpfN, -kLpfR, false);
    sLpfChroma[(p.y + kLpfR) * kLpfN + p.x + kLpfR] = lowPass(p.x, p.y);
  }
  barrier();

  for (int k = local; k < kGreenN * kGreenN / 2; k += threads) {
    ivec2 p = siteOf(k, kGreenN, -kGreenR, false);
    sGreen[(p.y + kGreenR) * kGreenN + p.x + kGreenR] = greenAt(p.x, p.y);
    ivec2 q = siteOf(k, kGreenN, -kGreenR, true);
    sGreen[(q.y + kGreenR) * kGreenN + q.x + kGreenR] = cfa(q.x, q.y);
  }
  barrier();

  // The low-pass is no longer read: its storage takes the reconstructed colors.
  for (int k = local; k < kChromaN * kChromaN / 2; k += threads) {
    ivec2 p = siteOf(k, kChromaN, -kChromaR, false);
    sLpfChroma[(p.y + kChromaR) * kChromaN + p.x + kChromaR] = chromaAt(p.x, p.y);
  }
  barrier();

  // The diagonal direction is no longer read: red and blue at the tile's green sites,
  // the first half of the lanes red, the second blue.
  const int greenSites = kGroup * kGroup / 2;
  const ivec2 site = siteOf(local % greenSites, kGroup, 0, true);
  sPq[local] = colorAtGreen(site.x, site.y, local < greenSites);
  barrier();

  const ivec2 own = ivec2(gl_LocalInvocationID.xy);
  if (isGreen(own.x, own.y)) {
    const int k = (own.y * kGroup + own.x) / 2;  // this green site's item in the split above
    return vec3(sPq[k], cfa(own.x, own.y), sPq[greenSites + k]);
  }
  if (isRed(own.x)) return vec3(cfa(own.x, own.y), green(own.x, own.y), chroma(own.x, own.y));
  return vec3(chroma(own.x, own.y), green(own.x, own.y), cfa(own.x, own.y));
}
