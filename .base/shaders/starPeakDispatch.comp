#version 450
// Between peak gathering and candidates: saves the number of peaks (at most the
// peak list's capacity) and resets the counter for the candidates.
layout(local_size_x = 1) in;

layout(std430, binding = 0) buffer Counter { uint count; } u_counter;
layout(std430, binding = 1) writeonly buffer Saved { uint count; } u_saved;
layout(binding = 2) uniform Params {
  int peakCap;
};

void main() {
  u_saved.count = min(u_counter.count, uint(max(peakCap, 0)));
  u_counter.count = 0u;
}
