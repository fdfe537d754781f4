#pragma once
// The interface's colors (red, green, blue, alpha in 0..1), one name per role: the
// faces and text of the ordinary controls, the panels of the application, the node
// editor and its cards, the plots and the overlays drawn on the image. A color is
// edited here, by its role. Constants; any thread.
#include "common/vecmath.h"

namespace kelvo::ui {

// Nothing drawn: the face of a button that shows only its icon.
inline constexpr vec4 kTransparent{0, 0, 0, 0};
// An icon drawn in its own colors.
inline constexpr vec4 kIconTint{1, 1, 1, 1};

// ---- Panels and surfaces
inline constexpr vec4 kPanelSideBgColor{0.16f, 0.16f, 0.14f, 1};
inline constexpr vec4 kContentBgColor{0.06f, 0.06f, 0.05f, 1};
inline constexpr vec4 kBorderColor{0.17f, 0.16f, 0.13f, 1};
inline constexpr vec4 kFloatingBackground{0.10f, 0.10f, 0.09f, 0.94f};
// The bottom panel and the row above it that holds the frame strip.
inline constexpr vec4 kBottomPanelBackground{0.10f, 0.10f, 0.09f, 0.97f};
// A column's face where its owner sets none.
inline constexpr vec4 kColumnBackground{0.16f, 0.18f, 0.23f, 1};
// A one-point rule between sections of a panel.
inline constexpr vec4 kHairline{1, 1, 1, 0.16f};

// ---- Text
// A label's text where its owner sets none.
inline constexpr vec4 kLabelDefaultText{1, 1, 1, 1};
// Ordinary text in panels and cards: slider labels, table cells, status lines.
inline constexpr vec4 kLabelText{0.78f, 0.76f, 0.70f, 1};
// A panel's title (about, settings).
inline constexpr vec4 kTitleText{0.94f, 0.92f, 0.86f, 1};
// The caption over the node's panel and the title of the export panel.
inline constexpr vec4 kCaptionText{0.86f, 0.84f, 0.76f, 1};
// A longer explanation under a title.
inline constexpr vec4 kDescriptionText{0.9f, 0.88f, 0.82f, 1};
// Secondary text: hints, counts, the status line of a strip.
inline constexpr vec4 kQuietText{1, 1, 1, 0.55f};
// How a tool is used, in the settings.
inline constexpr vec4 kUsageText{0.55f, 0.52f, 0.46f, 1};
inline constexpr vec4 kWarningText{0.95f, 0.75f, 0.35f, 1};
inline constexpr vec4 kErrorText{0.95f, 0.42f, 0.36f, 1};
// Drawn one point under text that needs to stand out from an image.
inline constexpr vec4 kTextShadow{0, 0, 0, 0.5f};

// ---- Controls
// A control's face at rest, under the pointer and while pressed, and its text.
inline constexpr vec4 kControlFace{0.20f, 0.195f, 0.18f, 1};
inline constexpr vec4 kControlHoverFace{0.28f, 0.27f, 0.25f, 1};
inline constexpr vec4 kControlPressedFace{0.16f, 0.155f, 0.14f, 1};
inline constexpr vec4 kControlText{0.86f, 0.84f, 0.76f, 1};
// The chosen one of a set (a segment, the application button while the about panel
// shows), its text and the text of the others.
inline constexpr vec4 kControlSelectedFace{0.28f, 0.27f, 0.25f, 1};
inline constexpr vec4 kControlSelectedText{0.90f, 0.88f, 0.82f, 1};
inline constexpr vec4 kControlOtherText{0.62f, 0.60f, 0.56f, 1};
// A toggle button while what it toggles is shown (the stacker's Show frames, the
// background's sample markers).
inline constexpr vec4 kControlActiveFace{0.32f, 0.43f, 0.58f, 1};
// A toggle that is on, or a tool in its editing mode (log scale, crop).
inline constexpr vec4 kControlOnFace{0.33f, 0.31f, 0.24f, 1};
// A toggle that is off where it floats over a plot.
inline constexpr vec4 kControlOffFloatingFace{0.14f, 0.14f, 0.13f, 0.85f};
// An icon button's face under the pointer and while pressed.
inline constexpr vec4 kIconButtonHoverFace{1, 1, 1, 0.1f};
inline constexpr vec4 kIconButtonPressedFace{0, 0, 0, 0.18f};
// A slider's value text and its on/off switch.
inline constexpr vec4 kSliderValueText{0.70f, 0.68f, 0.62f, 1};
inline constexpr vec4 kSwitchOnColor{0.20f, 0.62f, 0.12f, 1};
inline constexpr vec4 kSwitchOffColor{0.12f, 0.12f, 0.11f, 1};
inline constexpr vec4 kSwitchKnobColor{0.88f, 0.88f, 0.82f, 1};
// A combo list's highlighted row; a menu's separator.
inline constexpr vec4 kListSelectedRow{0.32f, 0.31f, 0.28f, 1};
inline constexpr vec4 kMenuSeparator{1, 1, 1, 0.14f};
// The tooltip's face and text.
inline constexpr vec4 kTooltipFace{0.24f, 0.23f, 0.21f, 1};
inline constexpr vec4 kTooltipText{0.94f, 0.92f, 0.86f, 1};
// A long operation's button: the progress bar, its status text, the accent of its
// label and the face after it failed.
inline constexpr vec4 kProgressBar{0.32f, 0.43f, 0.58f, 1};
inline constexpr vec4 kProgressText{0.92f, 0.92f, 0.92f, 1};
inline constexpr vec4 kOperationAccentText{0.95f, 0.62f, 0.22f, 1};
inline constexpr vec4 kOperationFailedFace{0.32f, 0.15f, 0.15f, 1};

// What carries no color of its own, such as a mono image's histogram.
inline constexpr vec4 kNeutralColor{0.80f, 0.79f, 0.74f, 1};

// Popups (lists, menus, the tooltip) cast this shadow.
inline constexpr float kPopupRadius = 4;
inline constexpr float kPopupShadowBlur = 14;
inline constexpr float kPopupShadowAlpha = 0.4f;

// ---- Node cards (the node's panel)
inline constexpr vec4 kCardFace{0.145f, 0.145f, 0.135f, 1};
inline constexpr vec4 kCardHeader{0.22f, 0.20f, 0.18f, 1};
inline constexpr vec4 kCardTitle{0.82f, 0.80f, 0.74f, 1};
// The header and title of the card of the node being previewed.
inline constexpr vec4 kCardHighlightedHeader{0.267f, 0.592f, 0.925f, 1};
inline constexpr vec4 kCardHighlightedTitle{1, 1, 1, 0.96f};
// Adjustments: the gradients under the Temp and Tint sliders, from and to.
inline constexpr vec4 kTemperatureCool{0.22f, 0.32f, 0.48f, 1};
inline constexpr vec4 kTemperatureWarm{0.52f, 0.40f, 0.22f, 1};
inline constexpr vec4 kTintGreen{0.22f, 0.42f, 0.28f, 1};
inline constexpr vec4 kTintMagenta{0.48f, 0.24f, 0.40f, 1};

// ---- Node editor
inline constexpr vec4 kEditorGrid{1, 1, 1, 0.035f};
inline constexpr vec4 kEditorSelection{0.2f, 0.55f, 1.0f, 0.95f};
inline constexpr vec4 kMarqueeFill{0.2f, 0.55f, 1.0f, 0.1f};
inline constexpr vec4 kMarqueeEdge{0.2f, 0.55f, 1.0f, 0.85f};
// A port's ring while a link is dragged onto it (accepted, refused) and the ring of
// the previewed node's output.
inline constexpr vec4 kPortTargetRing{1, 1, 1, 0.9f};
inline constexpr vec4 kPortRefusedRing{1, 0.2f, 0.15f, 0.9f};
inline constexpr vec4 kPortPreviewRing{68 / 255.0f, 151 / 255.0f, 236 / 255.0f, 1};
inline constexpr vec4 kPortLabel{0.72f, 0.7f, 0.65f, 1};
// Ports and links by what they carry.
inline constexpr vec4 kSequenceLinkColor{0.34f, 0.72f, 0.95f, 1};
inline constexpr vec4 kNonlinearLinkColor{0.76f, 0.52f, 0.98f, 1};
inline constexpr vec4 kEitherLinkColor{0.62f, 0.62f, 0.60f, 1};
inline constexpr vec4 kLinearLinkColor{251 / 255.0f, 175 / 255.0f, 93 / 255.0f, 1};

// ---- Viewport
// The status note over the viewport: its box and its text.
inline constexpr vec4 kStatusNoteFace{0.16f, 0.155f, 0.14f, 0.92f};
inline constexpr vec4 kStatusNoteText{0.90f, 0.88f, 0.80f, 1};

// ---- Plots (histogram, curves, stretch, the frame strip's graph)
inline constexpr vec4 kPlotGrid{1, 1, 1, 0.07f};
// The plot's frame and its baseline.
inline constexpr vec4 kPlotFrame{1, 1, 1, 0.22f};
inline constexpr vec4 kPlotAxisLabel{0.72f, 0.70f, 0.65f, 0.85f};
// The label beside a dragged handle or a threshold line.
inline constexpr vec4 kPlotMarkerLabel{1, 1, 1, 0.88f};
// The histogram's red, green and blue: the area under each and its outline.
struct PlotChannelColors {
  vec4 fill;
  vec4 line;
};
inline constexpr PlotChannelColors kHistogramChannels[3] = {
    {{1, 0.12f, 0.12f, 0.08f}, {1, 0.28f, 0.28f, 0.70f}},
    {{0.12f, 1, 0.12f, 0.08f}, {0.28f, 1, 0.28f, 0.70f}},
    {{0.12f, 0.12f, 1, 0.08f}, {0.28f, 0.42f, 1, 0.78f}},
};
// A mono image's histogram.
inline constexpr PlotChannelColors kHistogramNeutral{{kNeutralColor.x, kNeutralColor.y, kNeutralColor.z, 0.08f},
                                                     {kNeutralColor.x, kNeutralColor.y, kNeutralColor.z, 0.70f}};

// Curves, per channel (master, red, green, blue): the selector's dot and the plotted
// curve, whose red, green and blue also draw the histogram behind.
inline constexpr vec3 kCurveDotColors[4] = {
    {0.75f, 0.75f, 0.75f}, {0.75f, 0.15f, 0.15f}, {0.15f, 0.75f, 0.15f}, {0.15f, 0.15f, 0.75f}};
inline constexpr vec3 kCurveLineColors[4] = {
    {0.9f, 0.88f, 0.82f}, {1.0f, 0.32f, 0.32f}, {0.35f, 0.95f, 0.4f}, {0.35f, 0.55f, 1.0f}};
inline constexpr vec4 kCurveDiagonal{1, 1, 1, 0.4f};
inline constexpr vec4 kCurvePointShadow{0, 0, 0, 0.6f};
inline constexpr vec4 kCurveSelectedPoint{1, 1, 1, 1};
inline constexpr vec4 kCurveSelectionText{0.62f, 0.61f, 0.58f, 1};

// Stretch: the histogram behind, the identity line, the curve (at rest, dragged),
// the black and white levels, the protected range, the symmetry point and a
// dragged handle.
inline constexpr vec4 kStretchHistogram{0.78f, 0.74f, 0.64f, 0.16f};
inline constexpr vec4 kStretchIdentity{1, 1, 1, 0.14f};
inline constexpr vec4 kStretchCurve{0.95f, 0.78f, 0.38f, 1};
inline constexpr vec4 kStretchCurveActive{1, 0.9f, 0.55f, 1};
inline constexpr vec4 kStretchLevel{0.533f, 0.533f, 0.533f, 1};
inline constexpr vec4 kStretchProtect{0.55f, 0.78f, 0.95f, 0.8f};
inline constexpr vec4 kStretchSymmetry{0.42f, 0.82f, 0.55f, 0.95f};
inline constexpr vec4 kStretchHandleActive{1, 1, 1, 0.95f};

// ---- Frame strip
// Cells by a frame's registration state.
inline constexpr vec4 kFrameFailedColor{0.62f, 0.2f, 0.16f, 1};
inline constexpr vec4 kFrameReferenceColor{0.22f, 0.42f, 0.78f, 1};
inline constexpr vec4 kFrameRegisteredColor{0.18f, 0.55f, 0.28f, 1};
inline constexpr vec4 kFrameRejectedColor{0.58f, 0.5f, 0.12f, 1};
inline constexpr vec4 kFramePlainColor{0.14f, 0.14f, 0.13f, 1};
// The ring around the current frame's cell, the bar behind the cells.
inline constexpr vec4 kFrameCurrentRing{0.55f, 0.54f, 0.5f, 0.85f};
inline constexpr vec4 kFrameBarBackground{0.1f, 0.1f, 0.09f, 1};
// The metrics graph: its face, the rule under its header, its axis labels, the
// columns of rejected, unregistered and current frames, and one line per metric.
inline constexpr vec4 kGraphBackground{0.1f, 0.1f, 0.09f, 0.92f};
inline constexpr vec4 kGraphHeaderSeparator{1, 1, 1, 0.08f};
inline constexpr vec4 kGraphAxisLabel{1, 1, 1, 0.42f};
inline constexpr vec4 kGraphRejectedColumn{1, 0.25f, 0.25f, 0.18f};
inline constexpr vec4 kGraphUnregisteredColumn{1, 0.75f, 0.2f, 0.1f};
inline constexpr vec4 kGraphCurrentColumn{1, 1, 0.4f, 0.55f};
// The threshold line, brighter under the pointer or while dragged.
inline constexpr vec4 kGraphThreshold{1, 1, 1, 0.55f};
inline constexpr vec4 kGraphThresholdLit{1, 1, 1, 0.92f};
inline constexpr vec4 kGraphMetricColors[4] = {
    {0.25f, 0.95f, 0.55f, 0.75f}, {1.0f, 0.55f, 0.25f, 0.85f}, {1.0f, 0.9f, 0.35f, 0.7f}, {0.45f, 0.8f, 1.0f, 0.8f}};
// The strip's status line when some frames are flagged.
inline constexpr vec4 kStatusFlaggedText{0.95f, 0.8f, 0.28f, 1};

// ---- Overlays on the image
// The crop tool: the shade outside the crop, the rule of thirds, the crop's border
// and handles.
inline constexpr vec4 kCropShade{0, 0, 0, 0.55f};
inline constexpr vec4 kCropThirds{1, 1, 1, 0.35f};
inline constexpr vec4 kCropFrame{0.95f, 0.93f, 0.86f, 1};
// The background's sample markers, rejected and accepted.
inline constexpr vec4 kSampleRejected{1, 0.35f, 0.1f, 0.7f};
inline constexpr vec4 kSampleAccepted{0.2f, 1, 0.25f, 0.9f};
// The sky overlay: deep-sky objects and the stars' FWHM grid.
inline constexpr vec4 kSkyObjectColor{0.98f, 0.48f, 0.32f, 0.9f};
inline constexpr vec4 kStarMarkerColor{0.45f, 0.85f, 1.0f, 0.92f};

}  // namespace kelvo::ui
