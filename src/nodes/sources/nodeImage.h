#pragma once
// NodeImage: the source node that brings one image file into the graph. The chosen
// path is project state; at the next evaluation the node loads the file through its
// own FrameReader as a color image, keeps a copy in a pool image of its own and
// offers it on its one output "image", linear or display-encoded as the file is.
// A file that cannot be read is logged and shown as the node's status; the output is
// then the empty frame, and the same path is not tried again until it is chosen anew.
//
// Owns its frame reader and the image of the loaded file (held until the path is
// cleared or another file replaces it). The card it builds reads its header and status
// from the node whenever it is laid out or drawn. UI thread only; loading waits for
// the GPU.
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "fileIO/frameReader.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class GpuContext;

class NodeImage : public Node {
public:
  explicit NodeImage(GpuContext& context);
  ~NodeImage() override;

  const char* typeName() const override { return "Image"; }
  const char* typeId() const override { return nodeTypes::image; }
  float viewWidth() const override { return 140; }
  // {"file": path}.
  json::value writeProjectState() const override;
  // Throws std::runtime_error "image project state is invalid" unless the state is
  // an object with a string "file"; then opens that path.
  void readProjectState(const json::value& state) override;
  // The chosen file, if any.
  std::vector<std::string> sourceFiles() const override;
  void evaluate() override;
  // A card without enable switch: the header button runs headerAction, the body
  // holds the status label.
  void buildView(ui::View& box) override;
  // Empty while an image is held; else the status when there is a path and a status;
  // else "Open file".
  std::string viewportStatus() const override;

  // Takes the path to load at the next evaluation; the caller marks the node dirty.
  void open(std::string path);
  // The card's header button: shows the file's folder when there is a path, else asks
  // for a file and opens the first one chosen (marking the node dirty and calling
  // request).
  void headerAction();

  const std::string& path() const { return path_; }
  // Whether the chosen file waits for its load (the next evaluation).
  bool fileWaiting() const { return !path_.empty() && loadedPath_ != path_; }
  // The card's label: "Loading…" while the file waits, else the status, or "No file".
  std::string statusLabel() const;
  // The card's title and tooltip: the file's name (the type name and nothing without a path).
  std::string cardTitle() const;
  std::string cardTooltip() const;
  // "Folder" with a path, "Load" without.
  const char* headerIcon() const;

private:
  void decode();
  void publishEmpty();

  GpuContext& context_;
  ImageRef image_;
  FrameAstrometry astrometry_;
  ValueScale scale_ = ValueScale::Unknown;  // of the held image
  FrameReader reader_;
  std::string path_;
  std::string loadedPath_;  // empty when the path must be loaded again
  std::string status_;
};

}  // namespace kelvo
