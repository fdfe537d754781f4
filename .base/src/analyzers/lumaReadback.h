#pragma once
// LumaReadback: the Rec. 709 luminance of an RGBA image read back to the host, one
// float per pixel, through the "luma" pass into a pooled single-channel image that is
// released after each read. Reading one channel instead of four keeps the copy to a
// quarter of the image. Owns its shader; one thread at a time (the GPU thread of its
// caller); a read waits for the GPU and throws its failures.
#include <memory>
#include <vector>

namespace kelvo {

class GpuContext;
class Image;
class Shader;

class LumaReadback {
public:
  explicit LumaReadback(GpuContext& context);
  ~LumaReadback();
  LumaReadback(const LumaReadback&) = delete;
  LumaReadback& operator=(const LumaReadback&) = delete;

  // width x height values, rows top first.
  std::vector<float> read(Image& image);

private:
  GpuContext& context_;
  std::shared_ptr<Shader> shader_;
};

}  // namespace kelvo
