#pragma once
// Port: one input or one output of a node. A node creates its ports in its
// constructor and never adds or removes one afterwards, because links and the inputs'
// `source` fields point at ports. The graph alone changes an input's `source`,
// `frame` and `sequence`; the owner node writes its outputs. Never copied; UI thread.
#include <cstdint>
#include <memory>

#include "nodes/frame.h"

namespace kelvo {

class Node;
class Sequence;

// Only ports of equal kind can be linked.
enum class PortKind : int32_t {
  image = 0,     // carries a Frame
  sequence = 1,  // carries a shared Sequence
};

struct Port {
  const char* name = "";  // stable name used in documents; never null
  PortKind kind = PortKind::image;
  // Domains accepted (input) or produced (output); a node may change an output's mask
  // when it publishes a frame.
  ImageDomain domains = ImageDomain::either;
  int32_t group = -1;  // image ports of one node with the same group >= 0 share a domain
  bool isInput = false;
  int32_t index = 0;  // position among the node's inputs (or outputs)
  Port* source = nullptr;  // inputs: the linked output, or null
  Node* owner = nullptr;
  Frame frame;  // outputs: the result; inputs: the copy wired from the source
  std::shared_ptr<Sequence> sequence;

  Port() = default;
  Port(Port&&) = default;
  Port& operator=(Port&&) = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
};

}  // namespace kelvo
