// Feeds arbitrary bytes through the BSON reader to Graph::readDocument, with the
// Image node and node types of every port shape (domain masks, groups, a sequence
// port, settings of any content). A document it accepts must write back to one that
// reads again and writes the same; whatever it refuses must be refused by a failure,
// never a crash. No GPU and no disk: the Image node only keeps its path here.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "common/json.h"
#include "gpu/gpuContext.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/sources/nodeImage.h"

namespace {

using kelvo::ImageDomain;
using kelvo::PortKind;
using kelvo::json::value;

constexpr char kEcho[] = "echo";
constexpr char kLinear[] = "linear";
constexpr char kPair[] = "pair";

// Keeps its settings and project state as given, whatever they hold.
class FuzzNode : public kelvo::Node {
public:
  FuzzNode(const char* type, int version) : type_(type), version_(version) {}

  const char* typeName() const override { return "Fuzz"; }
  const char* typeId() const override { return type_; }
  int settingsVersion() const override { return version_; }
  value writeSettings() const override { return settings_; }
  void readSettings(const value& settings) override { settings_ = settings; }
  value writeProjectState() const override { return state_; }
  void readProjectState(const value& state) override { state_ = state; }

  using Node::addInput;
  using Node::addOutput;

private:
  const char* type_;
  int version_;
  value settings_;
  value state_;
};

kelvo::GpuContext& context() {
  static kelvo::GpuContext unused;  // never initialised: nothing here reaches the GPU
  return unused;
}

std::unique_ptr<kelvo::Node> makeNode(const std::string& type) {
  if (type == "image") return std::make_unique<kelvo::NodeImage>(context());
  std::unique_ptr<FuzzNode> node;
  if (type == kEcho) {
    node = std::make_unique<FuzzNode>(kEcho, 1);
    node->addInput(PortKind::image, "in", ImageDomain::either, -1);
    node->addInput(PortKind::sequence, "seq", ImageDomain::either, -1);
    node->addOutput(PortKind::image, "out", ImageDomain::nonlinear, -1);
    node->addOutput(PortKind::sequence, "seq", ImageDomain::either, -1);
  } else if (type == kLinear) {
    node = std::make_unique<FuzzNode>(kLinear, 2);
    node->addInput(PortKind::image, "in", ImageDomain::linear, 0);
    node->addOutput(PortKind::image, "out", ImageDomain::either, 0);
  } else if (type == kPair) {
    node = std::make_unique<FuzzNode>(kPair, 1);
    node->addInput(PortKind::image, "a", ImageDomain::either, 0);
    node->addInput(PortKind::image, "b", ImageDomain::either, 0);
    node->addOutput(PortKind::image, "out", ImageDomain::either, 0);
  }
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  value document;
  if (!value::bson_reader::parse_data(data, size, document)) return 0;
  for (const bool withState : {true, false}) {
    std::unique_ptr<kelvo::Graph> graph;
    try {
      graph = kelvo::Graph::readDocument(document, makeNode, withState);
    } catch (const std::exception&) {
      continue;
    }
    // What was accepted writes back to a document that reads again (an escaping
    // failure aborts the run) and writes the same.
    const value written = graph->writeDocument(true);
    const std::unique_ptr<kelvo::Graph> again = kelvo::Graph::readDocument(written, makeNode, true);
    if (!(again->writeDocument(true) == written)) std::abort();
    if (!(again->writeFlow() == graph->writeFlow())) std::abort();
  }
  return 0;
}
