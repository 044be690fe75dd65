/*
 * Declares every host parameter of the instance on a PluginBase: first the global controls, then
 * one block of same-shaped parameters per source, then the trailing selector and reserved slots.
 * Small helpers pass name, default, range, step and label to the parameter's Init call. Each
 * source's names and indices are built from its number, so "Source 3 Azimuth" sits at
 * SourceParamIndex(3, kSourceAzimuth). Integer parameters that act as menus get display texts, so
 * hosts show the entry instead of the number.
 */
#include "plugin/Parameters.h"

#include <string>
#include <vector>

#include "platform/PluginBase.h"

namespace ovra {

namespace {

// Copies a fixed table of C strings into the owned strings that SetDisplayTexts takes; N comes
// from the table, so the text count follows the table's size.
template <size_t N>
std::vector<std::string> Texts(const std::array<const char*, N>& texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

void Double(PluginBase& p, int idx, const char* name, double def, double min, double max, double step,
            const char* label) {
  p.GetParam(idx)->InitDouble(name, def, min, max, step, label);
}

void Int(PluginBase& p, int idx, const char* name, int def, int min, int max, const char* label) {
  p.GetParam(idx)->InitInt(name, def, min, max, label);
}

void Bool(PluginBase& p, int idx, const char* name, bool def, const char* label) {
  p.GetParam(idx)->InitBool(name, def, label);
}

// Defaults that differ between sources.
constexpr int kDelayDefaults[kNumSources] = {0, 125, 37, 59, 79, 101, 109, 127, 250};

// Spaces sources 40 degrees apart and folds anything past 180 into the negative half: source 4
// gives 160, source 5 gives 200 - 360 = -160, and source 8 gives 320 - 360 = -40.
float AzimuthDefault(int s) {
  float a = 40.0f * static_cast<float>(s);
  if (a > 180.0f) a -= 360.0f;
  return a;
}

void RegisterSource(PluginBase& p, int s) {
  // Source 0 is named "Source *" and the others by their number, so the suffixes below yield names
  // such as "Source * Azimuth" and "Source 2 Azimuth".
  const std::string prefix = s == 0 ? std::string("Source *") : "Source " + std::to_string(s);
  // The lambdas bind this source's index mapping and name prefix, so each registration below gives
  // only the per-source constant, suffix, default and range.
  auto idx = [s](int k) { return SourceParamIndex(s, k); };
  auto name = [&prefix](const char* suffix) { return prefix + suffix; };
  auto dbl = [&](int k, const char* suffix, double def, double min, double max, double step, const char* label) {
    // name(suffix) is a temporary string; its c_str() stays valid until this full expression, the
    // Double call, ends.
    Double(p, idx(k), name(suffix).c_str(), def, min, max, step, label);
  };
  auto integer = [&](int k, const char* suffix, int def, int min, int max, const char* label) {
    Int(p, idx(k), name(suffix).c_str(), def, min, max, label);
  };
  auto flag = [&](int k, const char* suffix, bool def, const char* label) {
    Bool(p, idx(k), name(suffix).c_str(), def, label);
  };

  dbl(kSourceAzimuth, " Azimuth", AzimuthDefault(s), -180, 180, 1, "Degrees");
  dbl(kSourceElevation, " Elevation", 0, -180, 180, 1, "Degrees");
  dbl(kSourceDistance, " Distance", 1.5, 0, 3, 0.05, "Meters");
  // Source 0 may go down to 0 ms, while every other source has a 5 ms floor; each default is read
  // from kDelayDefaults by source number.
  integer(kSourceDelay, " Delay", kDelayDefaults[s], s == 0 ? 0 : 5, kMaxSourceDelayMs, "ms");
  dbl(kSourceSpread, " Spread", 0, -1, 1, 0.01, "%");
  dbl(kSourceForceOverdrive, " Force Overdrive", 0, 0, 1, 0.01, "amt.");
  // Sources 2 through 7 start muted; sources 0 and 1, and any from 8 up, start unmuted.
  flag(kSourceMute, " Mute", s >= 2 && s <= 7, "Flag");
  flag(kSourceLink, " Link", true, "Flag");
  dbl(kSourceModulationRate, " Modulation Rate", 0.05, 0, 10, 0.01, "Hz");
  dbl(kSourceModulationDepth, " Modulation Depth", 0, 0, 1, 0.01, "Fraction");
  dbl(kSourceModulationPitchShift, " Modulation Pitch Shift", 0, -1, 1, 0.01, "Balance");
  dbl(kSourceFeedbackStrength, " Feedback Strength", 75, 0, 150, 1, "%");
  dbl(kSourceFeedbackDamp, " Feedback Damp", 60, 0, 240, 1, "dB/sec");
  dbl(kSourceSwellStrength, " Swell Strength", 0, 0, 100, 1, "%");
  dbl(kSourceBlurStrength, " Blur Strength", 0, 0, 100, 1, "%");
  dbl(kSourceAttackBite, " Attack Bite", 0, -1, 1, 0.01, "Strength");
  integer(kSourceAttackTime, " Attack Time", 10, 1, 250, "ms");
  dbl(kSourceSoftclipLevel, " Softclip Level", 0, 0, 1, 0.01, "% dB");
  dbl(kSourceLowCut, " Low Cut", 0.02, 0.02, 10, 0.01, "kHz");
  dbl(kSourceHighCut, " High Cut", 16, 0.02, 20, 0.01, "kHz");
  dbl(kSourceResonantFrequency, " Resonant Frequency", 2, 0.02, 10, 0.01, "kHz");
  dbl(kSourceResonantQ, " Resonant Frequency", 0, 0, 1, 0.01, "Q.");
  integer(kSourceTempoSync, " Tempo Sync", 0, 0, 24, "Mode");
  integer(kSourceForceMode, " Force Mode", 0, 0, 11, "Mode");
  integer(kSourceDistanceMode, " Distance Mode", 0, 0, 15, "Mode");
  dbl(kSourceFutureParam2, " Future Param. 2", 0, 0, 1, 0.1, "none");

  // Hosts show the editor's menu texts for these, so automation lanes read "1/4D", not "12".
  p.GetParam(idx(kSourceTempoSync))->SetDisplayTexts(Texts(kTempoSyncTexts));
  p.GetParam(idx(kSourceForceMode))->SetDisplayTexts(Texts(kForceModeTexts));
  p.GetParam(idx(kSourceDistanceMode))->SetDisplayTexts(Texts(kDistanceModeTexts));
}

}  // namespace

void RegisterParameters(PluginBase& p) {
  Double(p, kYaw, "Yaw", 0, -180, 180, 1, "Degrees");
  Double(p, kPitch, "Pitch", 0, -180, 180, 1, "Degrees");
  Double(p, kSwirlPercent, "Swirl percent", 0, 0, 100, 1, "%");
  Double(p, kMixPercent, "Mix percent", 100, 0, 100, 1, "%");
  Double(p, kGain, "Gain", 0, -60, 20, 1, "dB");
  Double(p, kTremolo, "Tremolo", 0, 0, 20, 0.1, "Hz");
  Int(p, kSplitProcessing, "Split Processing", 0, 0, 2, "Mode");
  Int(p, kBinauralMode, "Binaural Mode", 0, 0, 5, "Mode");
  // Split and binaural modes are integers; these texts let hosts show entry names instead of 0 ...
  // 2 and 0 ... 5.
  p.GetParam(kSplitProcessing)->SetDisplayTexts(Texts(kSplitProcessingTexts));
  p.GetParam(kBinauralMode)->SetDisplayTexts(Texts(kBinauralModeTexts));

  // Sources register in index order, after the global controls and before the trailing ones.
  for (int s = 0; s < kNumSources; ++s) RegisterSource(p, s);

  Double(p, kDummyVar, "Dummy var", 0, 0, 1, 0.1, "none");
  Bool(p, kDummyVar2, "Dummy Var 2", false, "");
  Int(p, kOversampleFactor, "Oversample Factor", 0, 0, 7, "Selection");
  // Values 4 ... 7 are not in the menu; they act as the first entry, factor 4.
  p.GetParam(kOversampleFactor)->SetDisplayTexts({"OS4", "OS3", "OS2", "OS1", "OS4", "OS4", "OS4", "OS4"});
  Double(p, kFutureParam1, "Future Param 1", 0, 0, 1, 0.1, "none");
  Double(p, kFutureParam2, "Future Param 2", 0, 0, 1, 0.1, "none");
  Double(p, kFutureParam3, "Future Param 3", 0, 0, 1, 0.1, "none");
  Double(p, kFutureParam4, "Future Param 4", 0, 0, 1, 0.1, "none");
  Double(p, kFutureParam5, "Future Param 5", 0, 0, 1, 0.1, "none");
  // Integer 0 ... 8 labelled "Index", shown to hosts through kActiveSourceTexts like the menu
  // parameters above.
  Int(p, kActiveSource, "Active Source", 0, 0, 8, "Index");
  p.GetParam(kActiveSource)->SetDisplayTexts(Texts(kActiveSourceTexts));
}

}  // namespace ovra
