#pragma once
// A stacker node with real queues: "main" passive (the test pumps it), "background"
// and the GPU service on their own threads (a wait for it serves the context's wait
// hook, as the window's does), a small pool. Light frames are small
// 16-bit FITS files in a temporary folder, offered on a port the node's inputs link to;
// a prepared "registration.bson", sealed as the node seals it, stands in for a
// finished registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/gpuService.h"
#include "gpuTestContext.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/stacker/stackerResultVersions.h"
#include "testData.h"

namespace kelvo::test {

class StackerFixture : public ::testing::Test {
protected:
  StackerFixture() : gpuService(&mainQueue, &gpu()), pool(2) {
    mainQueue.startPassive("main");
    background.start("background", false);
    gpuService.start();
  }
  ~StackerFixture() override {
    node.reset();
    background.stop(false);
    gpuService.stop(false);
    mainQueue.stop(true);
  }

  NodeDSOStacker& makeNode() {
    node = std::make_unique<NodeDSOStacker>(gpu(), mainQueue, background, pool, gpuService);
    return *node;
  }

  // n frames of 16 x 12 noise; `bayer` makes them RGGB mosaics.
  std::vector<std::string> writeLights(const std::string& prefix, int n, bool bayer = false) {
    std::vector<std::string> paths;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(1000, 30);
    for (int k = 0; k < n; ++k) {
      std::vector<int16_t> samples(16 * 12);
      for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int>(noise(random)) - 32768);
      std::vector<std::string> cards = {fitsCard("BZERO", "32768")};
      if (bayer) cards.push_back(fitsCard("BAYERPAT", "'RGGB'"));
      const std::filesystem::path path = dir.path() / (prefix + std::to_string(k) + ".fit");
      writeFitsFile(path, imageCards(16, 16, 12, 0, cards), bigEndian(samples));
      paths.push_back(path.string());
    }
    return paths;
  }

  // A port offering the sequence of these files, linked to input i.
  void link(int i, const std::vector<std::string>& paths) {
    ports[i].sequence = paths.empty() ? nullptr : std::make_shared<Sequence>(paths);
    node->input(i).source = &ports[i];
  }
  void unlink(int i) { node->input(i).source = nullptr; }

  // Records of a finished registration of `files` against frame 0, by this program:
  // every frame detected, graded and matched; `cfa` marks them mosaics.
  static json::value registrationDoc(const std::vector<std::string>& files, uint64_t inputsHash, bool cfa) {
    json::value root(json::type::object);
    writeResultVersion(root, kRegistrationResults);
    root("referenceIndex") = 0;
    root("frameCount") = static_cast<int32_t>(files.size());
    root("quality") = thresholdsJson({});
    json::value list(json::type::array);
    for (const std::string& file : files) list.append(json::value(file));
    root("files") = std::move(list);
    json::value records(json::type::array);
    for (size_t i = 0; i < files.size(); ++i) {
      FrameRecord r;
      r.index = static_cast<int>(i);
      r.cfa = cfa;
      r.detect = true;
      r.stars = 40 + static_cast<int>(i);
      r.fwhm = 3;
      r.roundness = 0.9f;
      r.state.bgMean = {0.1f, 0.1f, 0.1f};
      r.state.background = 0.2126f * 0.1f + 0.7152f * 0.1f + 0.0722f * 0.1f;
      r.state.bgRms = 0.01f;
      r.state.rawComputed = true;
      r.state.rawOk = true;
      r.state.rawRef = 0;
      r.state.rawTransform.m[6] = static_cast<float>(i);
      records.append(recordJson(r, FrameAstrometry{}));
    }
    root("records") = std::move(records);
    root("inputsHash") = hashText(inputsHash);
    return root;
  }

  // The block of a stack made by this program from the document's records with their
  // automatic thresholds (those of a node whose settings hold none) and these settings.
  static json::value integratedBlock(const json::value& doc, int debayer = 0, float dropSize = 0.8f) {
    const RegistrationFile file = registrationFromJson(doc);
    DsoRegister records;
    records.restore(file.records, file.reference, {});
    json::value block = thresholdsJson(records.automaticThresholds());
    block("frameCount") = static_cast<int32_t>(file.records.size());
    block("reference") = file.reference;
    block("debayer") = debayer;
    block("dropSize") = static_cast<double>(dropSize);
    writeResultVersion(block, kStackResults);
    return block;
  }

  std::string cacheFile(const char* name) const { return (cache.path() / name).string(); }

  // Waits until the file system's clock has passed the last change of every file in the
  // test's folders: a cache written next is younger than the frames it was made from,
  // as one written by Register is, and a change made after it is not.
  void afterLastChange() const {
    const auto changed = [](const std::filesystem::path& file) {
      struct stat info {};
      return ::stat(file.c_str(), &info) == 0 ? int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec
                                              : int64_t(0);
    };
    int64_t last = 0;
    for (const TempDir* folder : {&dir, &cache}) {
      if (!std::filesystem::exists(folder->path())) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder->path()))
        last = std::max(last, changed(entry.path()));
    }
    std::filesystem::create_directories(cache.path());
    const std::filesystem::path probe = cache.path() / ".clock";
    do {
      std::ofstream(probe) << '.';
    } while (changed(probe) <= last);
    std::filesystem::remove(probe);
  }

  // Writes the document as the node does, after the frames it describes were written:
  // with the digest of the "stack.fit" in the cache folder when it has an integrated
  // block, sealed by its own digest.
  void writeRegistration(json::value doc) const {
    afterLastChange();
    if (doc("integrated").get_type() == json::type::object && std::filesystem::exists(cacheFile("stack.fit")))
      doc("integrated")("stackDigest") = fileDigest(cacheFile("stack.fit"));
    sealDocument(doc);
    ASSERT_TRUE(doc.to_bson_file(cacheFile("registration.bson")));
  }

  // Register or Integrate pressed: pumps "main" until the look at the files has let
  // the job begin (or refused it).
  void pumpThroughLook(NodeDSOStacker& stacker) {
    pumpUntil([&] { return stacker.phase() != NodeDSOStacker::checking; });
  }

  // Pumps "main" until the condition holds (a watchdog ends a hung test).
  void pumpUntil(const std::function<bool()>& done) {
    while (!done()) {
      mainQueue.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mainQueue.pump();
  }

  TempDir dir;
  TempDir cache;
  ThreadQueue mainQueue;
  ThreadQueue background;
  GpuService gpuService;
  ThreadPool pool;
  Port ports[3];
  std::unique_ptr<NodeDSOStacker> node;
};

}  // namespace kelvo::test
