/*
 * Stands in for a plug-in host so engine tests can run without one. RigHost keeps one plain value
 * per parameter, starting at the defaults from ParameterRanges, and answers the engine's value and
 * tempo queries. EngineRig owns that host and an Engine built on it. It assembles and resets the
 * engine, writes values through Set so the engine's change hook runs, and feeds whole blocks of
 * input through ProcessBlock. The free helpers build impulses and measure onset and peak in the
 * output.
 */
#pragma once
// Drives the engine without a plug-in host: a plain parameter store with the
// parameters' ranges and defaults, a settable host tempo, and block helpers.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "plugin/Engine.h"
#include "support/Noise.h"

namespace ovra::test {

// Parameter indices used by the tests.
constexpr int kMix = 0;
constexpr int kGain = 1;
constexpr int kTremolo = 2;
constexpr int kSwirl = 3;
constexpr int kYaw = 4;
constexpr int kPitch = 5;
constexpr int kSplit = 6;
constexpr int kBinaural = 7;
constexpr int kActiveSource = 8;
// Lies past the nine source blocks, in the tail that ParameterRanges fills separately, with range
// 0 to 7.
constexpr int kOversample = 245;

// Order must match the 26 rows of `block` in ParameterRanges; kFutureParam is offset 25, the last
// row.
enum Offset {
  kAzimuth = 0,
  kElevation,
  kDistance,
  kDelay,
  kSpread,
  kForceOverdrive,
  kMute,
  kLink,
  kModRate,
  kModDepth,
  kPitchShift,
  kFeedbackStrength,
  kFeedbackDamp,
  kSwell,
  kBlur,
  kAttackBite,
  kAttackTime,
  kSoftclip,
  kLowCut,
  kHighCut,
  kResonantFrequency,
  kResonantQ,
  kTempoSync,
  kForceMode,
  kDistanceMode,
  kFutureParam
};

// Nine global parameters come first, then 26 per source: Src(2, kMute) = 9 + 52 + 6 = 67, and
// source 8's last offset lands on 242.
constexpr int Src(int s, int k) { return 9 + 26 * s + k; }

struct Range {
  double min, max, def;
};

// Ranges and defaults of the 251 parameters.
inline std::array<Range, Engine::kParameters> ParameterRanges() {
  std::array<Range, Engine::kParameters> r{};
  r[0] = {0, 100, 100};
  r[1] = {-60, 20, 0};
  r[2] = {0, 20, 0};
  r[3] = {0, 100, 0};
  r[4] = {-180, 180, 0};
  r[5] = {-180, 180, 0};
  r[6] = {0, 2, 0};
  r[7] = {0, 5, 0};
  r[8] = {0, 8, 0};
  // Indexed by source; only source 0 may take a delay below 5.
  static constexpr int kDelayDefaults[9] = {0, 125, 37, 59, 79, 101, 109, 127, 250};
  for (int s = 0; s < 9; ++s) {
    float azimuth = 40.0f * static_cast<float>(s);
    // Spreads sources 40 degrees apart and wraps into -180..180: source 5 gives 200, stored as
    // -160.
    if (azimuth > 180.0f) azimuth -= 360.0f;
    // Sources 2 to 7 start muted, so at defaults only sources 0, 1 and 8 sound.
    const bool muted = s >= 2 && s <= 7;
    const Range block[26] = {{-180, 180, azimuth},
                             {-180, 180, 0},
                             {0, 3, 1.5},
                             {s == 0 ? 0.0 : 5.0, 1000, double(kDelayDefaults[s])},
                             {-1, 1, 0},
                             {0, 1, 0},
                             {0, 1, muted ? 1.0 : 0.0},
                             {0, 1, 1},
                             {0, 10, 0.05},
                             {0, 1, 0},
                             {-1, 1, 0},
                             {0, 150, 75},
                             {0, 240, 60},
                             {0, 100, 0},
                             {0, 100, 0},
                             {-1, 1, 0},
                             {1, 250, 10},
                             {0, 1, 0},
                             {0.02, 10, 0.02},
                             {0.02, 20, 16},
                             {0.02, 10, 2},
                             {0, 1, 0},
                             {0, 24, 0},
                             {0, 11, 0},
                             {0, 15, 0},
                             {0, 1, 0}};
    for (int k = 0; k < 26; ++k) r[Src(s, k)] = block[k];
  }
  // Fills the tail from 243 on: every entry ranges 0 to 1 with default 0, except 245.
  r[243] = {0, 1, 0};
  r[244] = {0, 1, 0};
  r[245] = {0, 7, 0};
  for (int i = 246; i <= 250; ++i) r[i] = {0, 1, 0};
  return r;
}

class RigHost final : public EngineHost {
 public:
  RigHost() : ranges(ParameterRanges()) {
    // Every parameter starts at its default, so a fresh rig matches the ranges above.
    for (int i = 0; i < Engine::kParameters; ++i) values[i] = ranges[i].def;
  }
  double ParameterValue(int index) const override { return values[index]; }
  double HostTempo() override { return tempo; }

  std::array<Range, Engine::kParameters> ranges;
  std::array<double, Engine::kParameters> values{};
  double tempo = 0.0;
};

// An engine on a plain parameter store, assembled and reset like a freshly
// resumed plug-in.
class EngineRig {
 public:
  explicit EngineRig(int sampleRate = 44100, int blockSize = 512, double tempo = 0.0) {
    host.tempo = tempo;
    Assemble(sampleRate, blockSize);
  }
  void Assemble(int sampleRate, int blockSize) {
    engine.Assemble(sampleRate, blockSize);
    engine.ResetChain(0.0);
    // Run and RunSilence step through input in this size, so it must match the size given to
    // engine.Assemble.
    this->blockSize = blockSize;
  }

  // Stores a value (clamped like the parameter store) and runs the hook.
  void Set(int index, double value) {
    // Out-of-range values are stored clamped, for example Set(kGain, 30) stores 20, and the hook
    // is told after the store.
    host.values[index] = std::clamp(value, host.ranges[index].min, host.ranges[index].max);
    engine.ParameterChanged(index);
  }
  // Mutes every source but those listed.
  void SoloSources(std::initializer_list<int> sources) {
    for (int s = 0; s < Engine::kSources; ++s) {
      const bool keep = std::find(sources.begin(), sources.end(), s) != sources.end();
      // Goes through Set, so the engine's hook sees every source's mute, listed or not.
      Set(Src(s, kMute), keep ? 0.0 : 1.0);
    }
  }

  // Processes whole blocks of the given input; returns the wet signal.
  void Run(const std::vector<double>& inL, const std::vector<double>& inR, std::vector<float>& outL,
           std::vector<float>& outR) {
    const int total = static_cast<int>(inL.size());
    // NaN until written, so an unwritten sample cannot pass for silence.
    outL.assign(total, std::nanf(""));
    outR.assign(total, std::nanf(""));
    // Only whole blocks are processed: with 1000 samples and blocks of 512, samples 512 to 999
    // stay NaN.
    for (int pos = 0; pos + blockSize <= total; pos += blockSize) {
      engine.ProcessBlock(inL.data() + pos, inR.data() + pos, outL.data() + pos, outR.data() + pos, blockSize);
    }
  }
  // Processes `blocks` blocks of silence.
  void RunSilence(int blocks, std::vector<float>& outL, std::vector<float>& outR) {
    const std::vector<double> zeros(static_cast<size_t>(blocks) * blockSize, 0.0);
    Run(zeros, zeros, outL, outR);
  }

  RigHost host;
  Engine engine{host};
  int blockSize = 512;
};

inline std::vector<double> Impulse(int n, int at = 0, double height = 1.0) {
  std::vector<double> v(n, 0.0);
  // `at` must be below `n`.
  v[at] = height;
  return v;
}

// First index whose magnitude reaches `fraction` of the signal's peak.
inline int Onset(const std::vector<float>& x, float fraction, int from = 0) {
  float peak = 0.0f;
  for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  // A signal that is silent from `from` on has no onset and gives -1.
  if (peak == 0.0f) return -1;
  for (size_t i = from; i < x.size(); ++i) {
    // With x = {0, 0.2, 1.0} and fraction 0.5 the peak is 1.0, and index 2 is the first to reach
    // 0.5.
    if (std::fabs(x[i]) >= fraction * peak) return static_cast<int>(i);
  }
  return -1;
}

inline float PeakAbs(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  float peak = 0.0f;
  // `to` is capped at the signal's length, so the default covers everything from `from` to the
  // end.
  for (size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

}  // namespace ovra::test
