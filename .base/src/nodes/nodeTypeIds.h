#pragma once
// The node type ids. Each is one object for the whole program (an inline variable),
// so a type may be recognised by comparing `Node::typeId()` with its address; the
// node factory's table and every node class return these same constants.
#include <cstring>

namespace kelvo::nodeTypes {

inline constexpr char image[] = "image";
inline constexpr char sequence[] = "sequence";
inline constexpr char dsoStacker[] = "dsoStacker";
inline constexpr char adjustments[] = "adjustments";
inline constexpr char sharpen[] = "sharpen";
inline constexpr char stretch[] = "stretch";
inline constexpr char background[] = "background";
inline constexpr char colorCalibration[] = "color-calibration";
inline constexpr char curves[] = "curves";
inline constexpr char transform[] = "transform";
inline constexpr char hdrCompose[] = "hdrCompose";
inline constexpr char blend[] = "blend";
inline constexpr char starnet[] = "starnet";
inline constexpr char graxpertBackground[] = "graxpert-background";
inline constexpr char graxpertDenoise[] = "graxpert-denoise";
inline constexpr char graxpertDeconvolution[] = "graxpert-deconvolution";

// The types that bring files into the graph.
inline bool isSource(const char* typeId) {
  return std::strcmp(typeId, image) == 0 || std::strcmp(typeId, sequence) == 0;
}

}  // namespace kelvo::nodeTypes
