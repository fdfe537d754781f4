// kelvo-probe stack LIGHTS... [--darks FILES...] [--flats FILES...]
//                  [--debayer rcd|drizzle1|drizzle2] -o OUT.fit
// Drives the DSO Stacker node with real queues (a pumped "main", "background", the GPU
// service and a pool): registers the lights, integrates them and writes the stack.
// Prints the register's summary (counts, reference, each frame's state and transform,
// FITS 1-based) and the seconds each job took; each rejected or failed frame also goes
// to stderr with its reason, and so does a stack that no frame covers over much of its
// field (the share of its pixels no frame covers is "uncovered"). A registration that
// fails prints its records and its reason ("error") and exits 1, as it does when fewer
// than half of the lights were stacked or the stack is largely uncovered.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/sequence.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackGeometry.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

struct Arguments {
  std::vector<std::string> lights, darks, flats;
  int debayer = 0;
  std::string out;
};

bool parse(const std::vector<std::string>& args, Arguments& parsed) {
  std::vector<std::string>* list = &parsed.lights;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--darks") {
      list = &parsed.darks;
    } else if (arg == "--flats") {
      list = &parsed.flats;
    } else if (arg == "--debayer" || arg == "-o") {
      if (++i >= args.size()) return false;
      if (arg == "-o") {
        parsed.out = args[i];
        continue;
      }
      const std::string& name = args[i];
      parsed.debayer = name == "rcd" ? 0 : name == "drizzle1" ? 1 : name == "drizzle2" ? 2 : -1;
      if (parsed.debayer < 0) return false;
    } else {
      list->push_back(arg);
    }
  }
  return !parsed.lights.empty() && !parsed.out.empty();
}

// Runs the "main" tasks on this thread until `done` holds.
class MainLoop {
public:
  MainLoop() {
    queue.startPassive("main");
    queue.setPostHook([this] {
      const std::lock_guard lock(mutex_);
      posted_ = true;
      wake_.notify_all();
    });
  }
  ~MainLoop() {
    queue.setPostHook(nullptr);
    queue.stop(true);
  }

  template <typename Done>
  void runUntil(Done done) {
    for (;;) {
      queue.pump();
      if (done()) return;
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return posted_; });
      posted_ = false;
    }
  }

  ThreadQueue queue;

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool posted_ = false;
};

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ", "records": [...]" with each frame's state and transform; each frame left out goes
// to stderr with its reason.
void printRecords(const NodeDSOStacker& stacker, const Sequence& lights) {
  std::printf(", \"records\": [");
  const std::lock_guard lock(stacker.mutex());
  const DsoRegister& book = stacker.frameRegister();
  const std::string_view rejectMark = "[reject] ";
  for (int i = 0; i < book.size(); ++i) {
    const FrameRecord* record = book.record(i);
    std::printf("%s{\"index\": %d, \"registered\": %s, \"failed\": %s, \"status\": ", i ? ", " : "", i,
                record->state.regOk ? "true" : "false", record->loadFailed ? "true" : "false");
    const std::string status = record->loadFailed ? record->loadError : book.statusText(i);
    printJsonString(status);
    if (!record->state.regOk) {
      const std::string reason = status.rfind(rejectMark, 0) == 0 ? status.substr(rejectMark.size()) : status;
      std::fprintf(stderr, "kelvo-probe stack: frame %d '%s' %s: %s\n", i, lights.path(i).c_str(),
                   record->loadFailed ? "failed" : "rejected", reason.c_str());
    }
    std::printf(", \"transform\": [");
    for (int k = 0; k < 9; ++k) {
      if (k) std::printf(", ");
      printJsonNumber(record->state.transform.m[k]);
    }
    std::printf("]}");
  }
  std::printf("]");
}

int run(const std::vector<std::string>& args) {
  Arguments parsed;
  if (!parse(args, parsed)) return 2;

  GpuContext gpu;
  gpu.initHeadless();
  MainLoop main;
  ThreadQueue background;
  background.start("background", false);
  ThreadPool pool;
  GpuService service(&main.queue);
  service.start("gpu");

  Port ports[3];
  const std::vector<std::string>* files[3] = {&parsed.lights, &parsed.flats, &parsed.darks};
  auto stacker = std::make_unique<NodeDSOStacker>(gpu, main.queue, background, pool, service);
  for (int i = 0; i < 3; ++i) {
    if (files[i]->empty()) continue;
    ports[i].sequence = std::make_shared<Sequence>(*files[i]);
    stacker->input(i).source = &ports[i];
  }
  stacker->setDebayer(parsed.debayer);

  const auto registerStart = std::chrono::steady_clock::now();
  stacker->start();
  main.runUntil([&] { return stacker->phase() == NodeDSOStacker::idle; });
  const double registerSeconds = since(registerStart);
  if (!stacker->registered()) {
    const std::string reason = stacker->registerFailure();
    std::printf("{");
    printJsonNumbers({{"frames", stacker->frameCount()},
                      {"usable", stacker->usableCount()},
                      {"reference", stacker->referenceIndex()},
                      {"registerSeconds", registerSeconds}});
    std::printf(", \"error\": ");
    printJsonString(reason);
    printRecords(*stacker, *ports[0].sequence);
    std::printf("}\n");
    std::fprintf(stderr, "kelvo-probe stack: registration failed%s%s\n", reason.empty() ? "" : ": ", reason.c_str());
    return 1;
  }

  const auto integrateStart = std::chrono::steady_clock::now();
  stacker->startIntegrate();
  main.runUntil([&] { return stacker->phase() == NodeDSOStacker::idle && !stacker->integrateTicketHeld(); });
  const double integrateSeconds = since(integrateStart);
  if (!stacker->stack()) {
    std::fprintf(stderr, "kelvo-probe stack: integration failed\n");
    return 1;
  }
  service.runSync([&] { writeFitsCompact(parsed.out, *stacker->stack(), stacker->stackAstrometry()); });
  const double uncovered = stacker->integrated().uncovered;

  std::printf("{");
  printJsonNumbers({{"frames", stacker->frameCount()},
                    {"usable", stacker->usableCount()},
                    {"reference", stacker->referenceIndex()},
                    {"width", stacker->stack()->width()},
                    {"height", stacker->stack()->height()},
                    {"uncovered", uncovered},
                    {"registerSeconds", registerSeconds},
                    {"integrateSeconds", integrateSeconds}});
  printRecords(*stacker, *ports[0].sequence);
  std::printf("}\n");
  const int frames = stacker->frameCount(), usable = stacker->usableCount();
  stacker.reset();
  background.stop(false);
  service.stop(false);
  if (2 * usable < frames) {
    std::fprintf(stderr, "kelvo-probe stack: only %d of %d lights stacked\n", usable, frames);
    return 1;
  }
  if (largelyUncovered(uncovered)) {
    std::fprintf(stderr, "kelvo-probe stack: no frame covers %ld%% of the stack\n", std::lround(100 * uncovered));
    return 1;
  }
  return 0;
}

[[maybe_unused]] const bool registered =
    registerCommand({"stack", "LIGHTS... [--darks FILES...] [--flats FILES...] [--debayer rcd|drizzle1|drizzle2] -o OUT",
                     &run});

}  // namespace
}  // namespace kelvo::probe
