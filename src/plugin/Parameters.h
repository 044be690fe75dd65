#pragma once
// The 251 parameters of Ovra: fixed indices, and the texts of the int
// parameters whose values the editor offers in menus. Registration (names,
// ranges, defaults, steps, labels) is in Parameters.cpp.

#include <array>

namespace ovra {

class PluginBase;

enum ParamId : int {
  kMixPercent = 0,
  kGain = 1,
  kTremolo = 2,
  kSwirlPercent = 3,
  kYaw = 4,
  kPitch = 5,
  kSplitProcessing = 6,
  kBinauralMode = 7,
  kActiveSource = 8,
  kFirstSourceParam = 9,
  kDummyVar = 243,
  kDummyVar2 = 244,
  kOversampleFactor = 245,
  kFutureParam1 = 246,
  kFutureParam2 = 247,
  kFutureParam3 = 248,
  kFutureParam4 = 249,
  kFutureParam5 = 250,
  kNumParams = 251,
};

// Offsets k within a source's block of 26 parameters.
enum SourceParamOffset : int {
  kSourceAzimuth = 0,
  kSourceElevation,
  kSourceDistance,
  kSourceDelay,
  kSourceSpread,
  kSourceForceOverdrive,
  kSourceMute,
  kSourceLink,
  kSourceModulationRate,
  kSourceModulationDepth,
  kSourceModulationPitchShift,
  kSourceFeedbackStrength,
  kSourceFeedbackDamp,
  kSourceSwellStrength,
  kSourceBlurStrength,
  kSourceAttackBite,
  kSourceAttackTime,
  kSourceSoftclipLevel,
  kSourceLowCut,
  kSourceHighCut,
  kSourceResonantFrequency,
  kSourceResonantQ,  // second parameter named " Resonant Frequency", label "Q."
  kSourceTempoSync,
  kSourceForceMode,
  kSourceDistanceMode,
  kSourceFutureParam2,
  kSourceParamCount,  // 26
};

constexpr int kMaxSourceDelayMs = 1000;  // the upper limit of every source's "Delay"
constexpr int kNumSources = 9;           // 0: the master source "Source *", 1 ... 8: echo sources
constexpr int kNumPresets = 110;

// Index of parameter `offset` of source s (0 ... 8).
constexpr int SourceParamIndex(int s, int offset) { return kFirstSourceParam + kSourceParamCount * s + offset; }

// Menu texts, item i standing for value i. Short texts are what the panel and
// the host's display show; long texts are the pop-up items.
inline constexpr std::array<const char*, 3> kSplitProcessingTexts{"L/R", "L+R", "L-R"};
inline constexpr std::array<const char*, 3> kSplitProcessingLongTexts{"Split Left/Right", "Mid Left+Right",
                                                                      "Side Left-Right"};
inline constexpr std::array<const char*, 6> kBinauralModeTexts{"HRTF-1", "HRTF-0", "HRTF-10",
                                                               "Pan-1",  "Pan-0",  "Pan-10"};
inline constexpr std::array<const char*, 6> kBinauralModeLongTexts{"HRTF-ITD x 1", "HRTF-No ITD", "HRTF-ITD x 10",
                                                                   "Pan-ITD x 1",  "Pan-No ITD",  "Pan-ITD x 10"};
inline constexpr std::array<const char*, 4> kOversampleTexts{"OS4", "OS3", "OS2", "OS1"};
inline constexpr std::array<const char*, 4> kOversampleLongTexts{"Oversample x 4", "Oversample x 3", "Oversample x 2",
                                                                 "Oversample x 1"};
inline constexpr std::array<const char*, 25> kTempoSyncTexts{
    "Free", "2/1",   "1/1",   "1/2",   "1/4",  "1/8",  "1/16", "1/32", "1/64", "2/1D",  "1/1D",  "1/2D", "1/4D",
    "1/8D", "1/16D", "1/32D", "1/64D", "2/1T", "1/1T", "1/2T", "1/4T", "1/8T", "1/16T", "1/32T", "1/64T"};
inline constexpr std::array<const char*, 12> kForceModeTexts{"Bright", "Mid+",  "Mid",  "Dark+", "Dark", "Gain",
                                                             "Hot",    "Warm+", "Warm", "Cold+", "Cold", "Loss"};
inline constexpr std::array<const char*, 9> kDistanceModeTexts{"Gain",   "Low-P",  "High-P", "Res-L", "Res-H",
                                                               "Oct3-L", "Oct3-H", "Tilt-L", "Tilt-H"};
inline constexpr std::array<const char*, 9> kDistanceModeLongTexts{"Gain",           "Low Pass",      "High Pass",
                                                                   "Resonant Low",   "Resonant High", "Octatve 3 Low",
                                                                   "Octatve 3 High", "Tilt Low",      "Tilt High"};
inline constexpr std::array<const char*, 9> kActiveSourceTexts{"*", "1", "2", "3", "4", "5", "6", "7", "8"};

// Registers all 251 parameters on the plug-in, in the fixed registration order.
void RegisterParameters(PluginBase& plugin);

}  // namespace ovra
