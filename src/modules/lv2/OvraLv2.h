#pragma once
// What the LV2 module, its editor and the Turtle generator share: the URIs
// (build settings) and the port layouts of the stereo and mono plug-ins.

#include "formats/lv2/Lv2Ports.h"
#include "plugin/Parameters.h"

#ifndef OVRA_LV2_URI
#error "OVRA_LV2_URI must be set by the build"
#endif

namespace ovra::lv2 {

// The stereo plug-in, the mono one (one in, one out, as the VST 2.4 build
// offers too) and the editor.
inline constexpr const char* kStereoUri = OVRA_LV2_URI;
inline constexpr const char* kMonoUri = OVRA_LV2_URI "#mono";
inline constexpr const char* kUiUri = OVRA_LV2_URI "#ui";

// The editor's meters: slow level left and right, then peak left and right,
// each as the bar shows it (0 ... 1 for -60 ... +20 dB).
enum Meter : int { kLevelLeft = 0, kLevelRight, kPeakLeft, kPeakRight, kNumMeters };

inline constexpr PortLayout kStereoPorts{2, 2, kNumMeters, kNumParams};
inline constexpr PortLayout kMonoPorts{1, 1, kNumMeters, kNumParams};

}  // namespace ovra::lv2
