#pragma once
// Shared by the project tests: a node-making function for the Image and Sequence
// nodes (no GPU is touched: nothing is evaluated) and the document test nodes, small
// FITS frames, whole-file bytes, and limits that make file writes fail.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "documentTestNodes.h"
#include "fileLimits.h"
#include "fitsFile.h"
#include "gpu/gpuContext.h"
#include "nodes/graph.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo::test {

class ProjectNodes {
public:
  NodeMaker maker() {
    return [this](const std::string& type) -> std::unique_ptr<Node> {
      if (type == nodeTypes::image) return std::make_unique<NodeImage>(context_);
      if (type == nodeTypes::sequence) return std::make_unique<NodeSequence>(context_);
      return makeDocNode(type);
    };
  }
  GpuContext& context() { return context_; }

private:
  GpuContext context_;  // never initialised: the source nodes only keep it
};

// A one-value 8-bit FITS frame, its folders created.
inline std::string writeFrame(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  writeFitsFile(path, imageCards(8, 2, 2), std::string(4, '\x10'));
  return path.string();
}

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporaries ("*.tmp") a write left in the folder.
inline int temporaries(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".tmp") ++count;
  return count;
}

}  // namespace kelvo::test
