#pragma once
// NodeSequence: the source node that brings a list of frame files (or one SER file of
// many frames) into the graph. It offers the whole list as a shared Sequence on its
// "sequence" output and the chosen frame, loaded onto the GPU, on its "frame" output.
// The file list and the chosen frame are project state.
//
// A frame that cannot be loaded is logged and shown as the node's status; "frame" is
// then empty and that frame is not tried again until the index or the files change.
// A stored file list that no longer opens (a frame file gone missing) leaves the node
// without a sequence but keeps the stored list, which it writes back unchanged, and
// shows the failure as its status, so the project around it still opens.
//
// Owns its frame reader and the image of the loaded frame. The card it builds reads
// its header, frame slider and status from the node whenever it is laid out or drawn.
// UI thread only; loading waits for the GPU.
#include <memory>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "fileIO/frameReader.h"
#include "gpu/imageRef.h"
#include "nodes/node.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {

class GpuContext;
class Sequence;

class NodeSequence : public Node {
public:
  explicit NodeSequence(GpuContext& context);
  ~NodeSequence() override;

  const char* typeName() const override { return "Sequence"; }
  const char* typeId() const override { return nodeTypes::sequence; }
  float viewWidth() const override { return 140; }
  // {"files": [paths], "currentIndex": index}; a SER sequence stores its one file.
  json::value writeProjectState() const override;
  // Throws std::runtime_error "sequence project state is invalid" unless "files" is
  // an array, "sequence file path must be a string" for another element; then opens
  // the files and selects "currentIndex" held within the frames.
  void readProjectState(const json::value& state) override;
  // Every frame file, or the stored list that would not open.
  std::vector<std::string> sourceFiles() const override;
  void evaluate() override;
  // A card without enable switch: the header button runs headerAction, the body
  // holds the "Frame" slider (one-based) and the status label.
  void buildView(ui::View& box) override;
  // Empty while an image is held; else the status when there are files and a
  // status; else "Open files".
  std::string viewportStatus() const override;

  // Builds the sequence from the non-empty paths (none: no sequence) and selects its
  // first frame. A list the Sequence refuses throws its error_t and changes nothing.
  // The caller marks the node dirty.
  void open(std::vector<std::string> paths);
  // Selects frame i of the sequence (marking the node dirty); nothing for an index
  // out of range or the current one.
  void setIndex(int i);
  // The card's header button: shows the first frame's folder when there are frames,
  // else asks for files and opens them (marking the node dirty and calling request).
  void headerAction();

  const std::shared_ptr<Sequence>& sequence() const { return sequence_; }
  int currentIndex() const { return currentIndex_; }
  int frameCount() const;
  // Whether the chosen frame waits for its load (the next evaluation).
  bool fileWaiting() const;
  // The card's label: "Loading…" while the frame waits, else the status, or "No file".
  std::string statusLabel() const;
  // The card's title and tooltip: the sequence's display name, or its first file's
  // name (the type name and nothing without frames).
  std::string cardTitle() const;
  std::string cardTooltip() const;
  // "Folder" with frames, "Load" without.
  const char* headerIcon() const;

private:
  void decode();
  void publishEmptyFrame();

  GpuContext& context_;
  std::shared_ptr<Sequence> sequence_;
  std::shared_ptr<Sequence> loadedSequence_;  // the one the held image came from
  FrameReader reader_;
  ImageRef image_;
  FrameAstrometry astrometry_;
  ValueScale scale_ = ValueScale::Unknown;  // of the held image
  int currentIndex_ = -1;
  int loadedIndex_ = -1;
  std::string status_;
  // The stored state of a file list that would not open; empty otherwise.
  std::vector<std::string> unopenedFiles_;
  int unopenedIndex_ = 0;
};

}  // namespace kelvo
