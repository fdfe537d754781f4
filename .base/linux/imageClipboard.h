#pragma once
// The image clipboard: this program owns the X selection CLIPBOARD and answers other
// programs' requests for it, "TARGETS" and "image/png" (large images in INCR chunks).
// It has its own X connection, opened on the first image, served by its own thread
// ("clipboard") until the object ends; the copied image lives as long as the object
// or until another program takes the clipboard. setImage is for the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvo {

// Throws error_t "invalid clipboard image" unless width and height are above 0 and
// bytes is width x height x 3.
void checkClipboardImage(int width, int height, size_t bytes);

class ImageClipboard {
public:
  // display as X names it; empty: $DISPLAY.
  explicit ImageClipboard(std::string display = {});
  ~ImageClipboard();
  ImageClipboard(const ImageClipboard&) = delete;
  ImageClipboard& operator=(const ImageClipboard&) = delete;

  // rgb: rows top to bottom, red, green, blue per pixel. Throws error_t "invalid
  // clipboard image" (see checkClipboardImage) or "failed to set clipboard image"
  // (no X display, or the clipboard could not be taken).
  void setImage(int width, int height, const std::vector<uint8_t>& rgb);

  // Whether the clipboard is still ours (another program may have taken it).
  bool holdsImage() const;

private:
  struct Server;
  std::string display_;
  std::unique_ptr<Server> server_;
};

}  // namespace kelvo
