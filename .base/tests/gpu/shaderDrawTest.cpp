// The graphics path in a real window (Xvfb under scripts/test): a ".vert"/".frag"
// pair draws a rectangle where the screen shows it, cut to its clip; a clip that
// leaves no area records nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>

#include "gpu/gpuContext.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "requireInput.h"
#include "testWindow.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

struct Scene {
  GpuContext* context = nullptr;
  Shader* shader = nullptr;
  vec4 rect;
  vec4 clip;
  int emptyDraws = 0;  // draws that must record nothing, before the real one

  static void record(VkCommandBuffer cb, uint32_t width, uint32_t height, uint32_t, void* user) {
    auto* self = static_cast<Scene*>(user);
    const vec2 target{static_cast<float>(width), static_cast<float>(height)};
    // Each of these would take a frame descriptor set if it drew: more than a frame has.
    for (int i = 0; i < self->emptyDraws; ++i) {
      self->shader->draw(cb, self->rect, target, vec4{-100, -100, 50, 50});
      self->shader->draw(cb, self->rect, target, vec4{target.x, 0, 100, target.y});
      self->shader->draw(cb, vec4{10, 10, 0, 20}, target, vec4{0, 0, target.x, target.y});
      self->shader->draw(cb, vec4{-80, -80, 40, 40}, target, vec4{0, 0, target.x, target.y});
    }
    self->shader->draw(cb, self->rect, target, self->clip);
  }
};

bool isRed(test::Rgb c) { return c.r == 255 && c.g == 0 && c.b == 0; }

// A pixel and what it shows: the rectangle (red) or the clear color.
struct Probe {
  int x, y;
  bool red;
};

// Waits until the window shows every probe (the frame reaches the screen after its
// fence), then checks each, so a wait that runs out names the pixels that differ.
void expectShown(test::TestWindow& window, std::initializer_list<Probe> probes) {
  auto shown = [&](const Probe& p) {
    const test::Rgb c = window.pixelAt(p.x, p.y);
    return p.red ? isRed(c) : test::isClearColor(c);
  };
  window.waitUntil([&] { return std::all_of(probes.begin(), probes.end(), shown); });
  for (const Probe& p : probes) {
    EXPECT_TRUE(shown(p)) << "(" << p.x << ", " << p.y << ") should be " << (p.red ? "red" : "clear");
  }
}

TEST(ShaderDraw, RectangleAppearsInsideItsClip) {
  test::Watchdog watchdog(120s, "ShaderDraw");
  test::TestWindow window(320, 240);
  REQUIRE_INPUT(window, "no X display (scripts/test runs Xvfb)");
  ASSERT_NE(window.get(), nullptr);
  int width = 0, height = 0;
  window.framebufferSize(width, height);
  ASSERT_EQ(width, 320);
  GpuContext context(test::failingValidation());
  context.init(window.surface(), width, height);
  {
    auto shader = Shader::create(context, "testRect");
    shader->uniform("color", vec4{1, 0, 0, 1});
    Scene scene{&context, shader.get(), vec4{40, 30, 100, 60}, vec4{0, 0, 320, 240}, 0};
    auto frame = [&] {
      for (int i = 0; i < 3; ++i) {
        window.pollEvents();
        context.draw(Scene::record, &scene);
      }
      context.waitIdle();
    };

    frame();
    ASSERT_NE(shader->pipeline(), VK_NULL_HANDLE);
    // Pixels 40..139 across and 30..89 down are the rectangle's.
    expectShown(window, {{40, 30, true},
                         {139, 89, true},
                         {90, 60, true},
                         {39, 60, false},
                         {140, 60, false},
                         {90, 29, false},
                         {90, 90, false},
                         {200, 200, false}});

    // The clip cuts the rectangle at x = 90.5: the scissor starts at whole pixels.
    scene.clip = vec4{0, 0, 90.5f, 240};
    frame();
    expectShown(window, {{89, 60, true}, {90, 60, false}, {120, 60, false}});

    // Clips outside the target, an empty rect or one off-screen: nothing recorded,
    // not even a descriptor set (64 per frame would run out).
    scene.emptyDraws = 40;
    scene.clip = vec4{0, 0, 320, 240};
    frame();
    expectShown(window, {{120, 60, true}});
    scene.clip = vec4{400, 300, 50, 50};
    scene.emptyDraws = 0;
    frame();
    expectShown(window, {{90, 60, false}});

    // A new swapchain after a resize: the pipeline, built for the kept render pass, draws on.
    ASSERT_TRUE(window.resize(400, 300));
    window.framebufferSize(width, height);
    context.resize(width, height);
    scene.rect = vec4{300, 200, 50, 50};
    scene.clip = vec4{0, 0, 1000, 1000};
    frame();
    expectShown(window, {{320, 220, true}, {299, 220, false}});
  }
}

}  // namespace
}  // namespace kelvo
