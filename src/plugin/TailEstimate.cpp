#include "plugin/TailEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "echo/SettingConversions.h"

namespace ovra {

namespace {

constexpr double kDecayDb = 90.0;
// Binaural filters, overdrive stages with their oversampling and distance
// filters: well under this many seconds of ring each.
constexpr double kFilterSeconds = 0.05;
// The DC blockers' pole; their step response falls 90 dB in
// ln(10^4.5) / -ln(pole) samples.
constexpr double kDcBlockPole = 0.995;

}  // namespace

int EstimateTailSamples(std::span<const double, kNumParams> values, int sampleRate, int blockSize, double hostTempo,
                        int infinite) {
  const int sr = sampleRate > 0 ? sampleRate : 44100;
  auto value = [&](int s, int k) { return values[static_cast<size_t>(SourceParamIndex(s, k))]; };
  auto muted = [&](int s) { return value(s, kSourceMute) != 0.0; };

  double tail = 0.0;  // samples after the last input sample, before the fixed stages
  if (!muted(0)) tail = std::floor(value(0, kSourceDelay) * 0.001 * sr);

  bool anyEcho = false;
  for (int s = 1; s < kNumSources; ++s) anyEcho = anyEcho || !muted(s);
  if (anyEcho) {
    // Every echo source keeps circulating through the others, muted or not,
    // so the slowest feedback of all eight governs. The feedback shelf is
    // set for one band to fall (100 - strength) dB and the other damp dB per
    // second of line delay; a line delay is half an echo period, so per
    // second of sound at least half of that is lost. A linked source runs on
    // the master's settings, but a change of its own may still be in
    // effect: both count.
    double slowestDbPerSecond = std::numeric_limits<double>::infinity();
    int64_t longestDelay = 0;
    for (int s = 1; s < kNumSources; ++s) {
      for (const int j : {s, value(s, kSourceLink) != 0.0 ? 0 : s}) {
        const double strength = static_cast<float>(value(j, kSourceFeedbackStrength));
        const double damp = static_cast<float>(value(j, kSourceFeedbackDamp));
        slowestDbPerSecond = std::min({slowestDbPerSecond, 0.5 * (100.0 - strength), 0.5 * damp});
      }
      const int32_t d = SourceDelaySamples(static_cast<int>(value(s, kSourceTempoSync)), hostTempo,
                                           static_cast<int>(value(s, kSourceDelay)), sr);
      longestDelay = std::max<int64_t>(longestDelay, d);
    }
    if (!(slowestDbPerSecond > kDecayDb / kTailRingsForeverSeconds)) return infinite;
    // The first echo leaves a full period (twice the line delay) after the input.
    const double network = kDecayDb / slowestDbPerSecond * sr + 2.0 * static_cast<double>(longestDelay);
    tail = std::max(tail, network);
  }

  const double dcBlock = std::log(std::pow(10.0, kDecayDb / 20.0)) / -std::log(kDcBlockPole);
  tail += kFilterSeconds * sr + dcBlock + std::max(blockSize, 0);
  if (!(tail < static_cast<double>(infinite))) return infinite;
  return std::max(1, static_cast<int>(std::ceil(tail)));
}

}  // namespace ovra
