// Tested on the bits: the compiler may take every float for finite and fold isnan away.
bool finiteValue(float v) { return (floatBitsToUint(v) & 0x7f800000u) != 0x7f800000u; }
float nanValue() { return uintBitsToFloat(0x7fc00000u); }
