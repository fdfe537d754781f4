// JSON text and BSON, read and written, on a ~10 MB document, side by side with
// nlohmann::json. Both readers parse the same bytes (ours); each writer writes its
// own form (ours writes at most 9 decimals, nlohmann the shortest exact digits).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace {

using kelvo::json::value;

// A project-like tree: nodes with settings and per-frame records holding star
// lists, paths and flags. Deterministic.
value makeDocument() {
  // The fixed seed makes every run build the same tree, so byte counts and times compare from run
  // to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  value root;
  root("format") = "kelvo.project";
  root("version") = 5;
  // There are 750 nodes, each with 12 frame records of 60 star values and 9 matrix values: 9000
  // frames and 621000 floating values, which make up most of the document's size.
  for (int n = 0; n < 750; ++n) {
    value node;
    // The stride of 7919 grows with n, so every id is distinct, for example n = 1 gives
    // "stretch-10007919".
    node("id") = "stretch-" + std::to_string(10000000 + n * 7919);
    node("position")[0] = unit(random) * 2000.0;
    node("position")[1] = unit(random) * 1500.0;
    value& settings = node("settings");
    settings("enabled") = n % 3 != 0;
    settings("strength") = unit(random);
    // The cast keeps the mode a 32-bit integer, always in the range 0 to 4.
    settings("mode") = static_cast<int32_t>(random() % 5);
    settings("label") = "Stretch node with a longer descriptive label " + std::to_string(n);
    for (int f = 0; f < 12; ++f) {
      value frame;
      frame("path") = "/home/observer/astro/2024-03-1" + std::to_string(f % 10) +
                      "/lights/M31_Light_" + std::to_string(n * 12 + f) + ".fit";
      frame("width") = 6248;
      frame("height") = 4176;
      frame("exposure") = 120.0;
      // The int64_t literal keeps the sum 64-bit, because the base is beyond the 32-bit range. The
      // added part peaks at 749 * 12000 + 11 = 8988011, which still fits in int.
      frame("timestamp") = int64_t{1710000000000} + n * 12000 + f;
      frame("fwhm") = 1.5 + unit(random) * 3.0;
      frame("accepted") = unit(random) > 0.1;
      value& stars = frame("stars");
      for (int s = 0; s < 60; ++s) stars.append(value(unit(random) * 6000.0));
      value& matrix = frame("transform");
      for (int k = 0; k < 9; ++k) matrix.append(value(unit(random) - 0.5));
      node("frames").append(std::move(frame));
    }
    root("nodes").append(std::move(node));
  }
  return root;
}

// Walks the tree recursively and builds nlohmann's copy of it, so both writers start from the same
// content. int32 and int64 map to separate calls, and any type not listed falls to default and
// becomes null. Object members are assigned by key, so a repeated key would keep only its last
// value.
nlohmann::json toNlohmann(const value& v) {
  switch (v.get_type()) {
    case kelvo::json::type::boolean: return v.as_bool();
    case kelvo::json::type::int32: return v.as_int();
    case kelvo::json::type::int64: return v.as_int64();
    case kelvo::json::type::float64: return v.as_double();
    case kelvo::json::type::string: return v.as_string();
    case kelvo::json::type::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const value& e : v.array()) array.push_back(toNlohmann(e));
      return array;
    }
    case kelvo::json::type::object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, member] : v.object()) object[key] = toNlohmann(member);
      return object;
    }
    default: return nullptr;
  }
}

// Members are initialised in declaration order, so tree is built before peer and bson, which are
// derived from it. The compact text is filled in the constructor body once tree exists.
struct Fixture {
  value tree = makeDocument();
  nlohmann::json peer = toNlohmann(tree);
  std::string text;
  std::vector<uint8_t> bson = tree.to_bytes();
  Fixture() {
    kelvo::json::serialize_options compact;
    compact.pretty = false;
    text = tree.to_string(compact);
  }
};

const Fixture& fixture() {
  // A function-local static is built once, on the first call, and later calls return the same
  // object.
  static const Fixture shared;
  return shared;
}

// Rates are over our compact text or our BSON for every contender, so times compare.
void setSize(benchmark::State& state, size_t bytes) {
  // Every contender reports the same byte count per iteration, so the MB/s figures differ only by
  // time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
}

// Uses the same settings as Fixture's compact text, so the string TextWrite_Kelvo writes is the
// one whose size setSize reports.
kelvo::json::serialize_options compactOptions() {
  kelvo::json::serialize_options options;
  options.pretty = false;
  return options;
}

void TextWrite_Kelvo(benchmark::State& state) {
  fixture();  // built before the clock starts
  const auto options = compactOptions();
  // DoNotOptimize keeps the returned string alive, so the write cannot be dropped.
  for (auto _ : state) benchmark::DoNotOptimize(fixture().tree.to_string(options));
  setSize(state, fixture().text.size());
}

void TextWrite_Nlohmann(benchmark::State& state) {
  fixture();  // built before the clock starts
  for (auto _ : state) benchmark::DoNotOptimize(fixture().peer.dump());
  setSize(state, fixture().text.size());
}

void TextWritePretty_Kelvo(benchmark::State& state) {
  fixture();  // built before the clock starts
  for (auto _ : state) benchmark::DoNotOptimize(fixture().tree.to_string());
  setSize(state, fixture().text.size());
}

void TextWritePretty_Nlohmann(benchmark::State& state) {
  fixture();  // built before the clock starts
  // dump(2) indents by two spaces. The size reported stays that of our compact text.
  for (auto _ : state) benchmark::DoNotOptimize(fixture().peer.dump(2));
  setSize(state, fixture().text.size());
}

void TextRead_Kelvo(benchmark::State& state) {
  fixture();  // built before the clock starts
  for (auto _ : state) {
    value tree;
    // A failed parse marks the run as skipped. The library then ends the loop at its next check.
    if (!tree.from_string(fixture().text.c_str())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  setSize(state, fixture().text.size());
}

void TextRead_Nlohmann(benchmark::State& state) {
  fixture();  // built before the clock starts
  for (auto _ : state) {
    // Reads the bytes our writer produced, as the header says, so both readers get identical
    // input.
    nlohmann::json tree = nlohmann::json::parse(fixture().text);
    benchmark::DoNotOptimize(tree);
  }
  setSize(state, fixture().text.size());
}

void BsonWrite_Kelvo(benchmark::State& state) {
  fixture();  // built before the clock starts
  for (auto _ : state) {
    std::vector<uint8_t> bytes = fixture().tree.to_bytes();
    benchmark::DoNotOptimize(bytes);
  }
  setSize(state, fixture().bson.size());
}

void BsonWrite_Nlohmann(benchmark::State& state) {
  fixture();  // built before the clock starts
  for (auto _ : state) {
    // nlohmann writes BSON from its own tree, but the rate is still taken over our BSON's size.
    std::vector<uint8_t> bytes = nlohmann::json::to_bson(fixture().peer);
    benchmark::DoNotOptimize(bytes);
  }
  setSize(state, fixture().bson.size());
}

void BsonRead_Kelvo(benchmark::State& state) {
  fixture();  // built before the clock starts
  const auto& bson = fixture().bson;
  for (auto _ : state) {
    value tree;
    // Reads from a pointer and a length, and returns false on failure.
    if (!value::bson_reader::parse_data(bson.data(), bson.size(), tree))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  setSize(state, bson.size());
}

void BsonRead_Nlohmann(benchmark::State& state) {
  fixture();  // built before the clock starts
  const auto& bson = fixture().bson;
  for (auto _ : state) {
    // Parses our BSON bytes, the same input BsonRead_Kelvo reads.
    nlohmann::json tree = nlohmann::json::from_bson(bson);
    benchmark::DoNotOptimize(tree);
  }
  setSize(state, bson.size());
}

}  // namespace

// With no iteration count set, the library picks how many times to run each benchmark.
BENCHMARK(TextWrite_Kelvo)->Unit(benchmark::kMillisecond);
BENCHMARK(TextWrite_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(TextWritePretty_Kelvo)->Unit(benchmark::kMillisecond);
BENCHMARK(TextWritePretty_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(TextRead_Kelvo)->Unit(benchmark::kMillisecond);
BENCHMARK(TextRead_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BsonWrite_Kelvo)->Unit(benchmark::kMillisecond);
BENCHMARK(BsonWrite_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BsonRead_Kelvo)->Unit(benchmark::kMillisecond);
BENCHMARK(BsonRead_Nlohmann)->Unit(benchmark::kMillisecond);
