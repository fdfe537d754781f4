#pragma once
// A stacker's frame strip against a recording strip and a real preview: the frames the
// node hands to the viewport are counted and named, the closes recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nodes/operationQueue.h"
#include "nodes/preview/framePreview.h"
#include "nodes/preview/previewLoader.h"
#include "stackerFixture.h"

namespace kelvo::test {

// Keeps the owner it is bound to, and reads what it shows from it as a strip does.
class RecordingStrip : public ui::FrameStripDisplay {
public:
  void bind(ui::FrameStripOwner* value) override { owner = value; }
  ui::FrameStripContent shown() const { return owner ? owner->stripContent() : ui::FrameStripContent{}; }

  ui::FrameStripOwner* owner = nullptr;
};

class StackerStripFixture : public StackerFixture {
protected:
  StackerStripFixture() : preview(gpu()) {}
  ~StackerStripFixture() override {
    // The node lets go of the preview before the preview goes.
    node.reset();
  }

  void attach(NodeDSOStacker& stacker) {
    stacker.attachStrip(
        strip, preview,
        [this](const Frame* frame) {
          ++shows;
          shownImage = frame != nullptr;
          shownNames.push_back(frame ? frame->name : std::string());
        },
        [this, &stacker](const Port* result) {
          ++closes;
          closedFor = result;
          stacker.detachStrip();
        });
  }

  // A node over `n` lights whose registration is restored from its cache, with an
  // operation queue (to integrate), its strip attached.
  NodeDSOStacker& registeredAndAttached(int n) {
    NodeDSOStacker& stacker = makeNode();
    const std::vector<std::string> lights = writeLights("light", n);
    link(0, lights);
    writeRegistration(registrationDoc(lights, stacker.inputsHash(), false));
    stacker.setCacheDirectory(cache.path().string());
    stacker.setOperationQueue(&operations);
    attach(stacker);
    return stacker;
  }

  // Pumps "main" until the viewport was given frame `index` of the lights.
  void showsFrame(int index) {
    pumpUntil([&] { return preview.index() == index && !shownNames.empty() && shownNames.back() == name(index); });
  }
  // Lets every frame load asked for reach the GPU thread and arrive on "main", until
  // two passes in a row start, load and show nothing (a pass may only start a load).
  void settle() {
    for (int quiet = 0; quiet < 2;) {
      const int shown = shows;
      const uint64_t loads = preview.loader()->loads();
      gpuService.runSync([] {});
      mainQueue.pump();
      quiet = shows == shown && preview.loader()->loads() == loads ? quiet + 1 : 0;
    }
  }
  std::string name(int index) const {
    return std::filesystem::path(ports[0].sequence->path(index)).filename().string();
  }

  OperationQueue operations;
  RecordingStrip strip;
  FramePreview preview;
  int shows = 0;
  int closes = 0;
  const Port* closedFor = nullptr;  // what the last close asked to show
  bool shownImage = false;
  std::vector<std::string> shownNames;  // of every frame the viewport was given ("" for none)
};

}  // namespace kelvo::test
