#pragma once
// Test nodes for the document tests (graph documents, projects, flows): a node whose
// type id, ports, settings version, settings and project state a test chooses, and
// a node-making function over a few such types. No GPU: outputs carry hashes only.
// Test thread only.
#include <initializer_list>
#include <memory>
#include <string>

#include "common/json.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace kelvo::test {

// The types docNode makes.
inline constexpr char kDocSourceType[] = "doc-source";  // output "image", linear only
// Input "image" of either domain, output "image" nonlinear; disabled, it passes its
// input through and its output takes the input's domain (as a stretch does).
inline constexpr char kDocStretchType[] = "doc-stretch";
inline constexpr char kDocLinearType[] = "doc-linear";  // input and output "image", linear only
// Inputs "a" and "b" and output "image" sharing one domain, input "frames" of kind sequence.
inline constexpr char kDocBlendType[] = "doc-blend";
inline constexpr char kDocVersion2Type[] = "doc-version2";  // settings version 2, output "image"

struct DocPort {
  const char* name;
  ImageDomain domains = ImageDomain::either;
  int group = -1;
  PortKind kind = PortKind::image;
};

class DocNode : public Node {
public:
  DocNode(const char* type, std::initializer_list<DocPort> inputs, std::initializer_list<DocPort> outputs,
          int version = 1);

  const char* typeName() const override { return "Doc"; }
  const char* typeId() const override { return type_; }
  int settingsVersion() const override { return version_; }
  // {"gain": double, "label": string}, or null when withSettings is off.
  json::value writeSettings() const override;
  // Takes "gain" and "label" of an object; throws std::runtime_error "doc settings
  // refused" when "refuse" is true.
  void readSettings(const json::value& settings) override;
  json::value writeProjectState() const override { return projectState; }
  void readProjectState(const json::value& state) override { projectState = state; }
  void evaluate() override;

  bool withSettings = true;
  double gain = 1;
  std::string label;
  json::value projectState;  // null: none
  int readSettingsCalls = 0;

private:
  const char* type_;
  int version_;
};

// A node of one of the types above, or null for any other type.
std::unique_ptr<Node> makeDocNode(const std::string& type);

// The node's first input or output named `name`; fails the test when there is none.
Port& inputNamed(Node& node, const char* name);
Port& outputNamed(Node& node, const char* name);

}  // namespace kelvo::test
