#pragma once
// Shared by the project tests: a node-making function for the Image and Sequence
// nodes (no GPU is touched: nothing is evaluated) and the document test nodes, small
// FITS frames, whole-file bytes, and limits that make file writes fail.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "documentTestNodes.h"
#include "fitsFile.h"
#include "gpu/gpuContext.h"
#include "nodes/graph.h"
#include "nodes/nodeImage.h"
#include "nodes/nodeSequence.h"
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

// While alive, no file of this process may grow beyond `bytes` (a write past it fails
// as on a full disk).
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit previous_;
  sighandler_t previousSignal_;
};

// While alive, this process can open no file (as when it has run out of descriptors),
// whatever the permissions: the tests may run as root.
class OpenFileLimit {
public:
  OpenFileLimit() {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
  rlimit previous_;
};

// The temporaries ("*.tmp") a write left in the folder.
inline int temporaries(const std::filesystem::path& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".tmp") ++count;
  return count;
}

}  // namespace kelvo::test
