// kelvo-probe document FILE [OUT]: loads a project (".kelvoproj") or a flow
// (".kelvoflow") with the node factory as the application does, saves it to OUT
// (default: beside FILE as "<name>.roundtrip<extension>", so relative paths stay
// relative to the same folder) and compares the two documents: their bytes, and the
// first member where the trees differ. Project caches are not touched.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "astrometry/catalog.h"
#include "common/fileBytes.h"
#include "common/httpClient.h"
#include "common/json.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "probe.h"
#include "project/documentFile.h"
#include "project/flow.h"
#include "project/projectDocument.h"

namespace kelvo::probe {
namespace {

// The path of the first member or element where the trees differ ("" for none).
std::string firstDifference(const json::value& a, const json::value& b, const std::string& at) {
  // A type mismatch is reported at the path reached so far; at the root that path is "", so "."
  // stands in for it, because an empty result means the trees agree.
  if (a.get_type() != b.get_type()) return at.empty() ? "." : at;
  // Objects are compared member by member in stored order. The same keys in another order
  // therefore count as a difference at the first position where the names part.
  if (a.get_type() == json::type::object) {
    const auto& left = a.object();
    const auto& right = b.object();
    for (size_t i = 0; i < left.size() || i < right.size(); ++i) {
      // The loop runs to the longer member list, so an extra member on either side is reported by
      // its own name. For example, left {a, b} against right {a} returns ".b" at i = 1.
      if (i >= left.size() || i >= right.size() || left[i].first != right[i].first)
        return at + "." + (i < left.size() ? left[i].first : right[i].first);
      // The names at i already match here, so the left key names the path for both sides.
      const std::string inner = firstDifference(left[i].second, right[i].second, at + "." + left[i].first);
      if (!inner.empty()) return inner;
    }
    return {};
  }
  if (a.get_type() == json::type::array) {
    const auto& left = a.array();
    const auto& right = b.array();
    // Elements are compared by index up to the longer array. Paths nest such as ".nodes[3].x", and
    // an element present on only one side is reported as "[i]".
    for (size_t i = 0; i < left.size() || i < right.size(); ++i) {
      const std::string here = at + "[" + std::to_string(i) + "]";
      if (i >= left.size() || i >= right.size()) return here;
      const std::string inner = firstDifference(left[i], right[i], here);
      if (!inner.empty()) return inner;
    }
    return {};
  }
  // Any other value is compared whole with ==.
  return a == b ? std::string() : (at.empty() ? "." : at);
}

// Any read that is not kRead leaves the vector empty, so an unreadable file compares as zero
// bytes.
std::vector<char> rawBytes(const std::string& path) {
  std::vector<char> bytes;
  if (readFileBytes(path, bytes, userFileLimits(kMaxDocumentBytes)) != FileRead::kRead) bytes.clear();
  return bytes;
}

int run(const std::vector<std::string>& args) {
  // Wrong arguments, or an extension other than the two document kinds, give exit code 2.
  if (args.empty() || args.size() > 2) return 2;
  const std::filesystem::path in(args[0]);
  const std::string extension = in.extension().string();
  if (extension != ".kelvoproj" && extension != ".kelvoflow") return 2;
  // With no OUT, "dir/sky.kelvoflow" is saved as "dir/sky.roundtrip.kelvoflow" in the same folder.
  const std::string out =
      args.size() == 2 ? args[1] : (in.parent_path() / (in.stem().string() + ".roundtrip" + extension)).string();

  // The headless device, queues, pool, HTTP client and catalog exist only to build the node
  // factory that loading needs.
  GpuContext context;
  context.initHeadless();
  ThreadQueue mainQueue;
  ThreadQueue backgroundQueue;
  ThreadPool pool(1, "workers");
  GpuService gpuService(&mainQueue);
  HttpClient http(mainQueue);
  Catalog catalog(http);
  const NodeFactory factory(context, catalog, mainQueue, backgroundQueue, pool, gpuService);
  // The loaders create each node through this maker from its stored type name.
  const NodeMaker makeNode = [&factory](const std::string& type) { return factory.create(type); };

  size_t nodes = 0;
  size_t links = 0;
  if (extension == ".kelvoproj") {
    // The project's graph, UI state and id are written back unchanged by the save below.
    const LoadedProject project = ProjectDocument::loadProject(in.string(), makeNode);
    ProjectDocument::saveProject(out, *project.graph, project.ui, project.projectId);
    nodes = project.graph->nodes().size();
    links = project.graph->links().size();
  } else {
    const std::unique_ptr<Graph> graph = flow::load(in.string(), makeNode);
    flow::save(out, *graph);
    nodes = graph->nodes().size();
    links = graph->links().size();
  }

  // Both trees are read back from disk, so the comparison covers what was actually written, not
  // the in-memory graph.
  const json::value before = readBsonFile(in.string());
  const json::value after = readBsonFile(out);
  const std::vector<char> beforeBytes = rawBytes(in.string());
  const std::vector<char> afterBytes = rawBytes(out);
  const std::string difference = firstDifference(before, after, "");
  json::value result;
  result("path") = in.string();
  result("saved") = out;
  result("kind") = extension == ".kelvoproj" ? "project" : "flow";
  result("nodes") = static_cast<int64_t>(nodes);
  result("links") = static_cast<int64_t>(links);
  // The byte sizes are printed as a pair [before, after].
  result("bytes") = json::value{static_cast<int64_t>(beforeBytes.size()), static_cast<int64_t>(afterBytes.size())};
  result("identical") = beforeBytes == afterBytes;
  // The result is null when the trees match, even if the bytes differ.
  result("firstDifference") = difference.empty() ? json::value() : json::value(difference);
  json::serialize_options options;
  options.escape = false;
  options.inline_containers = true;
  // The options print the whole result as one unescaped line.
  std::printf("%s\n", result.to_string(options));
  return 0;
}

const bool registered = registerCommand({"document", "FILE.kelvoproj|FILE.kelvoflow [OUT]", run});

}  // namespace
}  // namespace kelvo::probe
