// How long the program's window leaves an event unanswered while the DSO Stacker
// registers eight lights of 4000 x 3000 (KELVO_BENCH_SIDE sets the width, the height
// is three quarters of it). The real program runs on an X server of its own and is
// pinged as a desktop pings a window to call it "not responding" (_NET_WM_PING, every
// 20 ms, each ping waiting for its answer), from the click on Register to the end of
// the registration. Cases: Register alone; Delete chosen on the stacker's card while
// the third light registers; Project > Open of another project then; the two actions
// with nothing registering; and, with lights of 6000 x 4000 (24 MP), Integrate of
// colour mosaics after Register, the action being its end (from the last pass to the stack shown and
// recorded), Delete just after a frame was chosen in the frame strip (its load running),
// and Project > Open held open for 30 s, idle and while the lights register.
// Counters: the longest answer in ms over the registration ("longest_ms") and from the
// action to its end ("action_ms", the time the action itself kept the window from
// answering), the median answer ("median_ms"), the answers over 1 s ("over_1s"), the
// pings sent, and whether the last one was never answered ("unanswered": its wait up to
// the end counts as its answer). KELVO_BENCH_PROGRAM names the program (the built kelvo by default), so
// one binary measures two builds.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchStackerScene.h"
#include "common/json.h"
#include "fileIO/pngFile.h"
#include "fitsFile.h"
#include "programRun.h"
#include "stackingProjectLayout.h"
#include "xvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvo::vec2;

constexpr int kLights = 8;
using namespace kelvo::test::stackingProject;

// The stacker card's header, which opens its menu (Clone, Disconnect, Delete).
constexpr vec2 kCardHeader{60, 10};
constexpr float kMenuRow = 22;
// Project > Open: the project button and the menu's second row.
constexpr vec2 kProjectButton{46, 700};
constexpr vec2 kOpenRow{100, 745};

// The lights of a case: their size, and whether they are RGGB mosaics (a colour
// camera's, stacked into a colour stack) or mono frames.
struct Lights {
  int width;
  int height;
  bool mosaic;
};
constexpr Lights kTwelveMegapixelsMono{4000, 3000, false};
constexpr Lights kTwentyFourMegapixelsMono{6000, 4000, false};
constexpr Lights kTwentyFourMegapixelsColour{6000, 4000, true};

// 16-bit lights with a few hundred stars on a noisy sky, dithered by a few pixels.
std::vector<std::string> writeLights(const fs::path& folder, int width, int height, bool mosaic) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> place(0, 1), brightness(2000, 30000);
  struct Spot {
    float x, y, peak;
  };
  std::vector<Spot> stars(400);
  for (Spot& star : stars) star = {place(random) * (width - 60) + 30, place(random) * (height - 60) + 30, brightness(random)};
  std::normal_distribution<float> noise(1000, 30);
  std::vector<std::string> files;
  std::vector<float> sky(size_t(width) * height);
  for (int k = 0; k < kLights; ++k) {
    const float dx = 3.0f * float(k % 3), dy = 2.0f * float(k / 3);
    for (float& v : sky) v = noise(random);
    for (const Spot& star : stars) {
      const float cx = star.x + dx, cy = star.y + dy;
      for (int y = int(cy) - 7; y <= int(cy) + 7; ++y)
        for (int x = int(cx) - 7; x <= int(cx) + 7; ++x) {
          if (x < 0 || y < 0 || x >= width || y >= height) continue;
          const float r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          sky[size_t(y) * width + x] += star.peak * std::exp(-r2 / (2 * 1.8f * 1.8f));
        }
    }
    std::vector<int16_t> samples(sky.size());
    for (size_t i = 0; i < sky.size(); ++i) samples[i] = int16_t(int(std::clamp(sky[i], 0.0f, 65535.0f)) - 32768);
    const fs::path path = folder / ("light" + std::to_string(k) + ".fits");
    std::vector<std::string> cards = {kelvo::test::fitsCard("BZERO", "32768")};
    if (mosaic) cards.push_back(kelvo::test::fitsCard("BAYERPAT", "'RGGB'"));
    kelvo::test::writeFitsFile(path, kelvo::test::imageCards(16, width, height, 0, cards),
                               kelvo::test::bigEndian(samples));
    files.push_back(path.string());
  }
  return files;
}

// A project of the lights in a Sequence linked into a DSO Stacker, and a picture the
// viewport shows; `id` is its project id.
fs::path writeProject(const fs::path& path, const std::vector<std::string>& lights, const fs::path& picture,
                      const char* id) {
  using kelvo::json::value;
  using kelvo::json::type;
  value nodes(type::array);
  const auto add = [&nodes](const char* nodeId, const char* kind, int version, vec2 at, value params, value state) {
    value entry;
    entry("id") = nodeId;
    entry("type") = kind;
    entry("version") = version;
    entry("enabled") = true;
    entry("position") = value{double(at.x), double(at.y)};
    entry("params") = std::move(params);
    if (state.get_type() != type::null) entry("projectState") = std::move(state);
    nodes.append(std::move(entry));
  };
  value files(type::array);
  for (const std::string& light : lights) files.append(value(light));
  value sequence;
  sequence("files") = std::move(files);
  sequence("currentIndex") = 0;
  value stacker;
  stacker("quality") = value(type::object);
  stacker("debayer") = 0;
  value image;
  image("file") = picture.string();
  add("sequence-00000001", "sequence", 1, kLightsNode, {}, std::move(sequence));
  add("dsoStacker-00000002", "dsoStacker", 4, kStackerNode, std::move(stacker), {});
  add("image-00000003", "image", 1, kPictureNode, {}, std::move(image));
  value link;
  link("fromNode") = "sequence-00000001";
  link("fromPort") = "sequence";
  link("toNode") = "dsoStacker-00000002";
  link("toPort") = "lights";
  value links(type::array);
  links.append(std::move(link));
  value preview;
  preview("node") = "image-00000003";
  preview("port") = "image";
  preview("input") = false;
  value graph;
  graph("format") = "kelvo.graph";
  graph("version") = 4;
  graph("nodes") = std::move(nodes);
  graph("links") = std::move(links);
  graph("pan") = value{0.0, 0.0};
  graph("preview") = std::move(preview);
  value project;
  project("format") = "kelvo.project";
  project("version") = 5;
  project("projectId") = id;
  project("graph") = std::move(graph);
  const std::vector<uint8_t> bytes = project.to_bytes();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Pings a window as a desktop does, on a connection of its own, from its own thread:
// each ping waits for the window's answer before the next goes 20 ms later.
class WindowPinger {
public:
  explicit WindowPinger(Window window) : display_(XOpenDisplay(nullptr)), window_(window) {
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    // The window answers on the root window.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~WindowPinger() {
    stop();
    XCloseDisplay(display_);
  }
  // No ping goes after this: the window may go.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  WindowPinger(const WindowPinger&) = delete;
  WindowPinger& operator=(const WindowPinger&) = delete;

  struct Answer {
    Clock::time_point sent;
    double ms;
  };
  std::vector<Answer> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // The ping waiting for its answer now, with how long it has waited; none between pings.
  std::optional<Answer> waiting() {
    std::lock_guard lock(mutex_);
    if (!waiting_) return std::nullopt;
    return Answer{*waiting_, std::chrono::duration<double, std::milli>(Clock::now() - *waiting_).count()};
  }

private:
  void run() {
    long serial = 0;
    while (!stop_) {
      ++serial;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = protocols_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = long(ping_);
      event.xclient.data.l[1] = serial;
      event.xclient.data.l[2] = long(window_);
      const Clock::time_point sent = Clock::now();
      {
        std::lock_guard lock(mutex_);
        waiting_ = sent;
      }
      XSendEvent(display_, window_, False, NoEventMask, &event);
      XFlush(display_);
      if (!answered(serial)) return;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      {
        std::lock_guard lock(mutex_);
        answers_.push_back({sent, ms});
        waiting_.reset();
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits for the answer to `serial`; false when stopped first.
  bool answered(long serial) {
    for (;;) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
            Atom(event.xclient.data.l[0]) == ping_ && event.xclient.data.l[1] == serial)
          return true;
      }
      if (stop_) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 50);
    }
  }

  Display* display_;
  Window window_;
  Atom protocols_ = 0, ping_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::optional<Clock::time_point> waiting_;
  std::thread thread_;
};

// Polls the log for `needle` after its first `from` characters; whether it came.
bool logAfter(kelvo::test::ProgramRun& run, const std::string& needle, size_t from, std::chrono::seconds limit) {
  return kelvo::test::pollUntil([&] { return run.log().find(needle, from) != std::string::npos; }, limit);
}

// Opens a menu with a click at `opener` and chooses the row at `row` once the menu shows
// there, however long the window takes to draw it.
bool clickOnceOpen(kelvo::test::XDriver& driver, vec2 opener, unsigned button, vec2 row) {
  const vec2 around = row - vec2{20, kMenuRow / 2};
  const vec2 size{40, kMenuRow};
  const std::vector<uint32_t> closed = driver.capture(around, size);
  driver.click(opener, button);
  if (!kelvo::test::pollUntil([&] { return driver.capture(around, size) != closed; }, 300s)) return false;
  driver.click(row);
  return true;
}

enum class Action { none, deleteStacker, openProject, integrate, deleteAfterStripChoice, dialogHeld };

// How long Project > Open stays open in the dialogHeld case.
constexpr auto kDialogHeld = 30s;

void registerWhilePinged(benchmark::State& state, Action action, bool registering,
                         Lights shape = kTwelveMegapixelsMono) {
  const int width = kelvo::bench::benchSide(shape.width);
  const int height = width * shape.height / shape.width;
  kelvo::test::XvfbServer server;
  if (!server) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  kelvo::test::ProgramRun run;
  const std::vector<std::string> lights = writeLights(run.folder(), width, height, shape.mosaic);
  const fs::path picture = run.folder() / "picture.png";
  std::vector<uint8_t> rgb(400 * 300 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 % 251);
  kelvo::writePNG(picture.string(), 400, 300, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  const fs::path project =
      writeProject(run.folder() / "night.kelvoproj", lights, picture, "0e2e57ac-0000-4000-8000-0000000000a1");
  const fs::path other =
      writeProject(run.folder() / "other.kelvoproj", lights, picture, "0e2e57ac-0000-4000-8000-0000000000a2");
  const char* program = std::getenv("KELVO_BENCH_PROGRAM");
  const double load = kelvo::bench::load1();

  for (auto _ : state) {
    run.start({project.string()}, program ? fs::path(program) : fs::path());
    kelvo::test::XDriver driver;
    if (!driver.findWindow() || !run.waitForLog("first frame presented", 120s) ||
        !run.waitForLog("project opened: ", 60s)) {
      state.SkipWithError("the program did not start");
      return;
    }
    const vec2 stacker = kEditorOrigin + kStackerNode;
    WindowPinger pinger(driver.window());
    // Work before the measure (the Sequence card loads its first light on the window's
    // thread) is over once the window answers at once again.
    const auto settle = [&] {
      const size_t before = pinger.answers().size();
      kelvo::test::pollUntil(
          [&] {
            const std::vector<WindowPinger::Answer> now = pinger.answers();
            return now.size() >= before + 10 && std::all_of(now.end() - 10, now.end(), [](const WindowPinger::Answer& a) {
                     return a.ms < 100;
                   });
          },
          120s);
    };
    settle();
    // The card's left edge, which its menu leaves uncovered: gone with the card.
    const vec2 cardEdge = stacker + vec2{4, 40};
    const auto deleteStacker = [&] {
      const std::vector<uint32_t> card = driver.capture(cardEdge, {30, 20});
      const vec2 deleteRow = stacker + vec2{kCardHeader.x + 40, kCardHeader.y + 2 * kMenuRow + kMenuRow / 2};
      return clickOnceOpen(driver, stacker + kCardHeader, 3, deleteRow) &&
             kelvo::test::pollUntil([&] { return driver.capture(cardEdge, {30, 20}) != card; }, 300s);
    };
    if (action == Action::integrate) {
      // Registered first, outside the measure.
      driver.move(stacker + kRegisterButton);
      driver.click(stacker + kRegisterButton);
      if (!run.waitForLog("[stacker] register done", 900s)) {
        state.SkipWithError("the registration did not end");
        return;
      }
      settle();
    }
    const Clock::time_point begun = Clock::now();
    if (registering) {
      driver.move(stacker + kRegisterButton);
      driver.click(stacker + kRegisterButton);
    }
    Clock::time_point acted{};
    bool ended = false;
    if (action == Action::none) {
      ended = run.waitForLog("[stacker] register done", 300s);
    } else if (action == Action::integrate) {
      const size_t from = run.log().size();
      driver.move(stacker + kIntegrateButton);
      driver.click(stacker + kIntegrateButton);
      // Its end: the last pass is over, the stack is written, taken and recorded.
      if (logAfter(run, "[stacker] integrate loaded", from, 900s)) {
        acted = Clock::now();
        ended = logAfter(run, "[stacker] registration saved", from, 300s);
      }
    } else if (action == Action::deleteAfterStripChoice) {
      // The strip shows the first light once it has loaded; the next one is chosen
      // (its load runs on the GPU thread), then the stacker deleted.
      driver.move(stacker + kShowFramesButton);
      driver.click(stacker + kShowFramesButton);
      if (run.waitForLog("[gpu] fits '" + lights[0] + "'", 300s)) {
        settle();
        acted = Clock::now();
        driver.move({700, 560});
        driver.key(XK_Right);
        ended = run.waitForLog("[gpu] fits '" + lights[1] + "'", 300s) && deleteStacker();
      }
    } else if (action == Action::dialogHeld) {
      run.holdDialogs();
      if (!registering || run.waitForLog("[gpu] fits '" + lights[2] + "'", 300s)) {
        acted = Clock::now();
        if (clickOnceOpen(driver, kProjectButton, 1, kOpenRow) &&
            kelvo::test::pollUntil([&] { return !run.heldDialogs().empty(); }, 300s)) {
          std::this_thread::sleep_for(kDialogHeld);
          ended = true;
        }
      }
    } else if (!registering || run.waitForLog("[gpu] fits '" + lights[2] + "'", 300s)) {
      acted = Clock::now();
      if (action == Action::deleteStacker) {
        ended = deleteStacker();
      } else {
        run.answerDialogs(other.string());
        ended = clickOnceOpen(driver, kProjectButton, 1, kOpenRow) &&
                run.waitForLog("project opened: " + other.string(), 300s);
      }
    }
    const Clock::time_point finished = Clock::now();
    // The ping that waited longest may still be on its way: one sent after the end
    // has been answered once it is. One the window never answers (a build that reads
    // nothing while a dialog is open) counts with the time it waited, at least.
    kelvo::test::pollUntil(
        [&] {
          const std::vector<WindowPinger::Answer> now = pinger.answers();
          return !now.empty() && now.back().sent > finished;
        },
        60s);
    std::vector<WindowPinger::Answer> answers = pinger.answers();
    const std::optional<WindowPinger::Answer> unanswered = pinger.waiting();
    if (unanswered && unanswered->sent <= finished)
      answers.push_back({unanswered->sent, std::chrono::duration<double, std::milli>(finished - unanswered->sent).count()});
    pinger.stop();
    run.signal(SIGKILL);
    run.waitForExit(10s);
    if (!ended) {
      state.SkipWithError("the run did not end");
      return;
    }
    std::vector<double> all;
    double longest = 0, duringAction = 0;
    int overOne = 0;
    for (const auto& answer : answers) {
      if (answer.sent < begun || answer.sent > finished) continue;
      all.push_back(answer.ms);
      longest = std::max(longest, answer.ms);
      overOne += answer.ms > 1000;
      if (acted != Clock::time_point{} && answer.sent + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double, std::milli>(answer.ms)) >=
                                                acted)
        duringAction = std::max(duringAction, answer.ms);
    }
    std::sort(all.begin(), all.end());
    state.counters["longest_ms"] = longest;
    state.counters["action_ms"] = duringAction;
    state.counters["median_ms"] = all.empty() ? 0 : all[all.size() / 2];
    state.counters["over_1s"] = overOne;
    state.counters["pings"] = double(all.size());
    state.counters["unanswered"] = unanswered && unanswered->sent <= finished;
  }
  state.counters["load1"] = load;
}

void BM_RegisterPinged(benchmark::State& state) { registerWhilePinged(state, Action::none, true); }
void BM_RegisterPingedDelete(benchmark::State& state) { registerWhilePinged(state, Action::deleteStacker, true); }
void BM_RegisterPingedOpen(benchmark::State& state) { registerWhilePinged(state, Action::openProject, true); }
// The same actions with nothing registering: what they cost by themselves.
void BM_IdlePingedDelete(benchmark::State& state) { registerWhilePinged(state, Action::deleteStacker, false); }
void BM_IdlePingedOpen(benchmark::State& state) { registerWhilePinged(state, Action::openProject, false); }

BENCHMARK(BM_RegisterPinged)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RegisterPingedDelete)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RegisterPingedOpen)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePingedDelete)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePingedOpen)->Iterations(1)->Unit(benchmark::kSecond);

// 24 MP lights: Integrate's end (a colour stack), Delete while a strip frame loads, a
// dialog held open.
void BM_IntegratePinged(benchmark::State& state) {
  registerWhilePinged(state, Action::integrate, false, kTwentyFourMegapixelsColour);
}
void BM_StripChoiceThenDeletePinged(benchmark::State& state) {
  registerWhilePinged(state, Action::deleteAfterStripChoice, false, kTwentyFourMegapixelsMono);
}
void BM_IdleDialogHeldPinged(benchmark::State& state) {
  registerWhilePinged(state, Action::dialogHeld, false, kTwentyFourMegapixelsMono);
}
void BM_RegisterDialogHeldPinged(benchmark::State& state) {
  registerWhilePinged(state, Action::dialogHeld, true, kTwentyFourMegapixelsMono);
}

BENCHMARK(BM_IntegratePinged)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StripChoiceThenDeletePinged)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleDialogHeldPinged)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RegisterDialogHeldPinged)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
