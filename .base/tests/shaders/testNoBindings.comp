#version 450
// A pass with nothing to bind.
layout(local_size_x = 16, local_size_y = 16) in;

void main() {}
