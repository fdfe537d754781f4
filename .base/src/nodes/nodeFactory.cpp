/*
 * Holds the table of node types behind NodeFactory. Each row pairs a type id and a menu name with
 * a function that builds the node from the shared services and a test that says whether the menu
 * may create it now. create and creatable look a row up by exact id, and types copies the ids and
 * names once into a static list. Rows for external tools use that tool's install check as their
 * test; the others use always.
 */
#include "nodes/nodeFactory.h"

#include <algorithm>
#include <array>

#include "nodes/colorCalibration/nodeColorCalibration.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/background/nodeBackground.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/curves/nodeCurves.h"
#include "nodes/hdr/nodeHdrCompose.h"
#include "nodes/sources/nodeImage.h"
#include "nodes/sources/nodeSequence.h"
#include "nodes/tone/nodeSharpen.h"
#include "nodes/stretch/nodeStretch.h"
#include "nodes/transform/nodeTransform.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/starnet/nodeStarNet.h"
#include "starnet/starnetInstall.h"
#include "graxpert/gxInstall.h"
#include "graxpert/nodeGxBackground.h"
#include "graxpert/nodeGxDeconvolution.h"
#include "graxpert/nodeGxDenoise.h"
#include "nodes/stacker/nodeDSOStacker.h"

namespace kelvo {

namespace {

// make is a plain function pointer; the table's captureless lambdas convert to it, which lets the
// table be a constant array.
struct TypeRow {
  const char* id;
  const char* name;
  std::unique_ptr<Node> (*make)(const NodeServices& services);
  bool (*creatable)();
};

// The creatable test for types that need nothing installed.
bool always() { return true; }

// Menu order. Each node type adds its row here as it is built.
const std::array<TypeRow, 16> kRows = {{
    {nodeTypes::image, "Image",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeImage>(s.context); }, always},
    {nodeTypes::sequence, "Sequence",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeSequence>(s.context); },
     always},
    {nodeTypes::dsoStacker, "DSO Stacker",
     [](const NodeServices& s) -> std::unique_ptr<Node> {
       // The stacker takes both thread queues, the worker pool and the GPU service in addition to
       // the GPU context.
       return std::make_unique<NodeDSOStacker>(s.context, s.mainQueue, s.backgroundQueue, s.pool, s.gpuService);
     },
     always},
    {nodeTypes::adjustments, "Adjustments",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeAdjustments>(s.context); },
     always},
    {nodeTypes::sharpen, "Sharpen",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeSharpen>(s.context); },
     always},
    {nodeTypes::stretch, "Stretch",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeStretch>(s.context); },
     always},
    {nodeTypes::background, "Background",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeBackground>(s.context); },
     always},
    {nodeTypes::colorCalibration, "Color Calibration",
     [](const NodeServices& s) -> std::unique_ptr<Node> {
       // Color calibration is the only type built with the catalog.
       return std::make_unique<NodeColorCalibration>(s.context, s.catalog, s.mainQueue, s.backgroundQueue,
                                                     s.gpuService);
     },
     always},
    {nodeTypes::curves, "Curves",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeCurves>(s.context); },
     always},
    {nodeTypes::transform, "Transform",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeTransform>(s.context); },
     always},
    {nodeTypes::hdrCompose, "HDR Compose",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeHdrCompose>(s.context); },
     always},
    {nodeTypes::blend, "Blend",
     [](const NodeServices& s) -> std::unique_ptr<Node> { return std::make_unique<NodeBlend>(s.context); },
     always},
    {nodeTypes::starnet, "StarNet",
     [](const NodeServices& s) -> std::unique_ptr<Node> {
       // Its test is starnetInstalled, so the menu refuses it while the tool is absent, but create
       // still builds it for a loaded document.
       return std::make_unique<NodeStarNet>(s.context, s.mainQueue, s.backgroundQueue, s.gpuService);
     },
     starnetInstalled},
    {nodeTypes::graxpertBackground, "GraXpert Background",
     [](const NodeServices& s) -> std::unique_ptr<Node> {
       // The three GraXpert rows share the gxInstalled test, so they become available or
       // unavailable together.
       return std::make_unique<NodeGxBackground>(s.context, s.mainQueue, s.backgroundQueue, s.gpuService);
     },
     gxInstalled},
    {nodeTypes::graxpertDenoise, "GraXpert Denoise",
     [](const NodeServices& s) -> std::unique_ptr<Node> {
       return std::make_unique<NodeGxDenoise>(s.context, s.mainQueue, s.backgroundQueue, s.gpuService);
     },
     gxInstalled},
    {nodeTypes::graxpertDeconvolution, "GraXpert Deconvolution",
     [](const NodeServices& s) -> std::unique_ptr<Node> {
       return std::make_unique<NodeGxDeconvolution>(s.context, s.mainQueue, s.backgroundQueue, s.gpuService);
     },
     gxInstalled},
}};

const TypeRow* findRow(const std::string& typeId) {
  // A linear search comparing the std::string with each row's C string, case-sensitive and exact;
  // "Image" does not match "image".
  const auto it = std::find_if(kRows.begin(), kRows.end(), [&typeId](const TypeRow& row) { return typeId == row.id; });
  return it == kRows.end() ? nullptr : &*it;
}

}  // namespace

// The services are kept as references, so the objects passed here must outlive the factory.
NodeFactory::NodeFactory(GpuContext& context, Catalog& catalog, ThreadQueue& mainQueue, ThreadQueue& backgroundQueue,
                         ThreadPool& pool, GpuService& gpuService)
    : services_{context, catalog, mainQueue, backgroundQueue, pool, gpuService} {}

std::unique_ptr<Node> NodeFactory::create(const std::string& typeId) const {
  const TypeRow* row = findRow(typeId);
  // Null for an unknown id; the row's creatable test is deliberately not consulted here.
  return row ? row->make(services_) : nullptr;
}

const std::vector<NodeType>& NodeFactory::types() {
  // A function-local static is initialised once, safely even with several threads, and then the
  // same vector is returned on every call.
  static const std::vector<NodeType> rows = [] {
    std::vector<NodeType> list;
    for (const TypeRow& row : kRows) list.push_back({row.id, row.name});
    return list;
  }();
  return rows;
}

bool NodeFactory::creatable(const std::string& typeId) {
  const TypeRow* row = findRow(typeId);
  // The row's test is called each time, so an install made while running is seen at the next call.
  return row && row->creatable();
}

}  // namespace kelvo
