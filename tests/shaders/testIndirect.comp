#version 450
// Each work group marks its place in a grid of 8 x 8, for a pass whose group counts come
// from a buffer (ComputeDispatch::groupsFrom).
layout(local_size_x = 1) in;

layout(std430, binding = 0) writeonly buffer Marks { uint marks[]; } u_marks;

void main() { u_marks.marks[gl_WorkGroupID.y * 8u + gl_WorkGroupID.x] = 1u; }
