/*
 * Builds the test node and its helpers. Each DocPort becomes a port, and settings travel as a
 * {"gain", "label"} object. evaluate either passes the first input's frame through (disabled) or
 * gives every image output a hash mixed from gain, type id and the input hashes. makeDocNode maps
 * each known type id to its port layout, and inputNamed and outputNamed find a port by name.
 */
#include "documentTestNodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "common/contentHash.h"

namespace kelvo::test {

DocNode::DocNode(const char* type, std::initializer_list<DocPort> inputs, std::initializer_list<DocPort> outputs,
                 int version)
    : type_(type), version_(version) {
  // Ports are added in list order, so input(0) is the first DocPort listed.
  for (const DocPort& p : inputs) addInput(p.kind, p.name, p.domains, p.group);
  for (const DocPort& p : outputs) addOutput(p.kind, p.name, p.domains, p.group);
}

json::value DocNode::writeSettings() const {
  if (!withSettings) return {};
  json::value settings;
  settings("gain") = gain;
  settings("label") = label;
  return settings;
}

void DocNode::readSettings(const json::value& settings) {
  // The count rises before the refusal check, so a refused read still counts as a call.
  ++readSettingsCalls;
  // Throwing here, before any field is assigned, leaves gain and label as they were.
  if (settings("refuse").as_bool()) throw std::runtime_error("doc settings refused");
  // A non-object (such as the null writeSettings gives) leaves gain and label untouched.
  if (settings.get_type() != json::type::object) return;
  gain = settings("gain").as_double();
  label = settings("label").as_string();
}

void DocNode::evaluate() {
  // Only a disabled node with at least one input passes through; one without inputs falls through
  // to hashing.
  if (!enabled && !inputs().empty()) {
    for (Port& out : outputs()) {
      if (out.kind != PortKind::image) continue;
      out.frame = input(0).frame;
      out.domains = out.frame.domain;
    }
    return;
  }
  // The seed mixes gain as a float, then the type id's bytes, then each input's frame hash in port
  // order.
  uint64_t h = hashMixBytes(hashMixFloat(0, static_cast<float>(gain)), type_);
  for (const Port& in : inputs()) h = hashMixHash(h, in.frame.hash);
  // Only image ports get the hash; ports of other kinds keep their frames.
  for (Port& out : outputs()) {
    if (out.kind != PortKind::image) continue;
    out.frame.hash = h;
    // The frame's domain is set to the port's declared domains, not taken from the inputs.
    out.frame.domain = out.domains;
  }
}

std::unique_ptr<Node> makeDocNode(const std::string& type) {
  using D = ImageDomain;
  // Braced port lists cannot be deduced through make_unique's forwarding, hence the spelled-out
  // initializer_list types.
  if (type == kDocSourceType) return std::make_unique<DocNode>(kDocSourceType, std::initializer_list<DocPort>{},
                                                               std::initializer_list<DocPort>{{"image", D::linear}});
  if (type == kDocStretchType)
    return std::make_unique<DocNode>(kDocStretchType, std::initializer_list<DocPort>{{"image"}},
                                     std::initializer_list<DocPort>{{"image", D::nonlinear}});
  if (type == kDocLinearType)
    return std::make_unique<DocNode>(kDocLinearType, std::initializer_list<DocPort>{{"image", D::linear}},
                                     std::initializer_list<DocPort>{{"image", D::linear}});
  // Group 0 ties "a", "b" and the output to one domain; "frames" stays ungrouped (-1).
  if (type == kDocBlendType)
    return std::make_unique<DocNode>(
        kDocBlendType,
        std::initializer_list<DocPort>{
            {"a", D::either, 0}, {"b", D::either, 0}, {"frames", D::either, -1, PortKind::sequence}},
        std::initializer_list<DocPort>{{"image", D::either, 0}});
  if (type == kDocVersion2Type)
    return std::make_unique<DocNode>(kDocVersion2Type, std::initializer_list<DocPort>{},
                                     std::initializer_list<DocPort>{{"image"}}, 2);
  // Unknown type ids give null rather than throwing.
  return nullptr;
}

namespace {

// Returns the first port whose name matches by strcmp. With no match it records a nonfatal
// failure, then throws because there is no port to return.
template <typename Ports>
Port& named(Ports ports, const char* name, const char* direction) {
  for (Port& port : ports)
    if (std::strcmp(port.name, name) == 0) return port;
  ADD_FAILURE() << "no " << direction << " named " << name;
  throw std::runtime_error("missing port");
}

}  // namespace

Port& inputNamed(Node& node, const char* name) { return named(node.inputs(), name, "input"); }
Port& outputNamed(Node& node, const char* name) { return named(node.outputs(), name, "output"); }

}  // namespace kelvo::test
