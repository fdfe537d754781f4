// Opening a large project: one Image node (no file) feeding a chain of N Adjustments
// nodes, saved as a project file, then read back three ways: the document alone
// (ProjectDocument::loadProject with the node factory), the whole open the user waits
// for (Application::loadProject: nodes bound, their cards built, published), and the
// open followed by the first frame drawn offscreen (the node editor colors every
// port by its image domain). The goal: 1,000 nodes open in under a second.
// Application data goes to a temporary folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/application.h"
#include "benchContext.h"
#include "benchDataHome.h"
#include "gpu/offscreenTarget.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "project/projectDocument.h"

namespace {

using kelvo::bench::context;

const kelvo::bench::TemporaryDataHome dataHome;

kelvo::Application& app() {
  static kelvo::Application instance(context(), 1400, 1000);
  return instance;
}

// The project file of a chain of `count` Adjustments nodes, written once per count.
std::string chainProject(int count) {
  const std::string path = dataHome.path + "/chain-" + std::to_string(count) + ".kelvoproj";
  if (std::filesystem::exists(path)) return path;
  kelvo::Graph graph;
  const kelvo::NodeFactory& factory = app().factory();
  const kelvo::Node* previous = graph.addNode(factory.create(kelvo::nodeTypes::image));
  std::vector<kelvo::Graph::LoadedLink> links;
  for (int i = 0; i < count; ++i) {
    kelvo::Node* next = graph.addNode(factory.create(kelvo::nodeTypes::adjustments));
    links.push_back({&previous->output(0), &next->input(0)});
    previous = next;
  }
  graph.connectLoaded(links);
  graph.setPreview(previous->output(0));
  kelvo::ProjectDocument::saveProject(path, graph, {}, kelvo::ProjectDocument::makeProjectId());
  return path;
}

void BM_ReadProjectDocument(benchmark::State& state) {
  const std::string path = chainProject(static_cast<int>(state.range(0)));
  const kelvo::NodeFactory& factory = app().factory();
  const kelvo::NodeMaker make = [&factory](const std::string& type) { return factory.create(type); };
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::ProjectDocument::loadProject(path, make));
  state.counters["nodes"] = static_cast<double>(state.range(0) + 1);
}

void BM_OpenProject(benchmark::State& state) {
  const std::string path = chainProject(static_cast<int>(state.range(0)));
  for (auto _ : state) app().loadProject(path);
  state.counters["nodes"] = static_cast<double>(app().graph()->nodes().size());
}

void BM_OpenProjectAndDraw(benchmark::State& state) {
  const std::string path = chainProject(static_cast<int>(state.range(0)));
  static kelvo::OffscreenTarget target(context(), 2800, 2000);
  for (auto _ : state) {
    app().loadProject(path);
    app().frame(target);
  }
}

BENCHMARK(BM_ReadProjectDocument)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenProject)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenProjectAndDraw)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
