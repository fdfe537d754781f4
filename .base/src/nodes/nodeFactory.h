#pragma once
// NodeFactory: the table of node types. Lists them for the add-node menu in menu
// order, tells which can be created now, and constructs a node from its type id with
// the shared services its constructor needs. Documents are read with `create` as
// their node-making function, so a type missing from the table is skipped there.
//
// Keeps references to services the application owns and destroys after the factory.
// The table is built once and never changes; `create` runs on the UI thread, `types`
// and `creatable` on any thread.
#include <memory>
#include <string>
#include <vector>

namespace kelvo {

class Catalog;
class GpuContext;
class GpuService;
class Node;
class ThreadPool;
class ThreadQueue;

// One row of the type table: the type id and the display name.
struct NodeType {
  std::string id;
  std::string name;
};

// The services node constructors take.
struct NodeServices {
  GpuContext& context;
  Catalog& catalog;
  ThreadQueue& mainQueue;        // "main", pumped by the UI thread
  ThreadQueue& backgroundQueue;  // "background"
  ThreadPool& pool;              // "workers"
  GpuService& gpuService;
};

class NodeFactory {
public:
  NodeFactory(GpuContext& context, Catalog& catalog, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
              ThreadPool& pool, GpuService& gpuService);

  // A new node of the type with its default parameters, no id and no position; null
  // for an id not in the table (compared exactly). Creatability is not asked: a
  // document holding a node whose tool is not installed still loads.
  std::unique_ptr<Node> create(const std::string& typeId) const;

  // The rows in menu order, the same object on every call.
  static const std::vector<NodeType>& types();
  // Whether the add-node menu may create the type now; false for an unknown id.
  static bool creatable(const std::string& typeId);

private:
  NodeServices services_;
};

}  // namespace kelvo
