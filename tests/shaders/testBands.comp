#version 450
// Each pixel writes its own number plus one into a buffer of rows bound in bands of
// bandRows rows (ComputeDispatch::writeBands), where its band puts it.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) writeonly buffer Rows { uint values[]; } u_rows;
layout(binding = 1) uniform Params {
  int width;
  int height;
  int bandRows;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= width || p.y >= height) return;
  u_rows.values[(p.y % bandRows) * width + p.x] = uint(p.y * width + p.x + 1);
}
