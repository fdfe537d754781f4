// Shared by the background passes: the luminance of a pixel and the test for usable
// pixels.

bool finite3(vec3 c) { return !any(isnan(c)) && !any(isinf(c)); }

float luminance(vec3 c) { return (c.r + c.g + c.b) / 3.0; }

float positiveInfinity() { return uintBitsToFloat(0x7f800000u); }
