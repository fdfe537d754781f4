#pragma once
// The interface's shared colors (red, green, blue, alpha in 0..1): the theme colors
// the application's panels use, and the faces and text of the ordinary controls.
// Constants; any thread.
#include "common/vecmath.h"

namespace kelvo::ui {

inline constexpr vec4 kPanelSideBgColor{0.16f, 0.16f, 0.14f, 1};
inline constexpr vec4 kContentBgColor{0.06f, 0.06f, 0.05f, 1};
inline constexpr vec4 kBorderColor{0.17f, 0.16f, 0.13f, 1};
inline constexpr vec4 kFloatingBackground{0.10f, 0.10f, 0.09f, 0.94f};

// A control's face at rest, under the pointer and while pressed, and its text.
inline constexpr vec4 kControlFace{0.20f, 0.195f, 0.18f, 1};
inline constexpr vec4 kControlHoverFace{0.28f, 0.27f, 0.25f, 1};
inline constexpr vec4 kControlPressedFace{0.16f, 0.155f, 0.14f, 1};
inline constexpr vec4 kControlText{0.86f, 0.84f, 0.76f, 1};

// What carries no color of its own, such as a mono image's histogram.
inline constexpr vec4 kNeutralColor{0.80f, 0.79f, 0.74f, 1};

// Popups (lists, menus, the tooltip) cast this shadow.
inline constexpr float kPopupRadius = 4;
inline constexpr float kPopupShadowBlur = 14;
inline constexpr float kPopupShadowAlpha = 0.4f;

// A toggle button while what it toggles is shown (the stacker's Show frames).
inline constexpr vec4 kControlActiveFace{0.32f, 0.43f, 0.58f, 1};

// Frame strip cells by a frame's registration state.
inline constexpr vec4 kFrameFailedColor{0.62f, 0.2f, 0.16f, 1};
inline constexpr vec4 kFrameReferenceColor{0.22f, 0.42f, 0.78f, 1};
inline constexpr vec4 kFrameRegisteredColor{0.18f, 0.55f, 0.28f, 1};
inline constexpr vec4 kFrameRejectedColor{0.58f, 0.5f, 0.12f, 1};
inline constexpr vec4 kFramePlainColor{0.14f, 0.14f, 0.13f, 1};

// The sky overlay: deep-sky objects and the stars' FWHM grid.
inline constexpr vec4 kSkyObjectColor{0.98f, 0.48f, 0.32f, 0.9f};
inline constexpr vec4 kStarMarkerColor{0.45f, 0.85f, 1.0f, 0.92f};

}  // namespace kelvo::ui
