/*
 * Converts per-source parameter values into the arguments the echo network's setting operations
 * take: delays in samples, feedback shelf coefficients, allpass gains, dynamics factors, filter
 * frequencies and Q, and the swirl angle. The functions share no state. SourceDelaySamples is the
 * one that chooses between the two delay forms.
 */
#include "echo/SettingConversions.h"

#include <algorithm>
#include <cmath>

namespace ovra {

namespace {
constexpr double kPi = 3.141592653589793;
}

int32_t DelayFromMilliseconds(int delayMs, int sampleRate) {
  const double ms = static_cast<double>(std::max(delayMs, 10));
  // At 48 kHz, 250 ms gives 250 * 0.0005 * 48000 = 6000 samples. A request of 5 ms is raised to 10
  // ms and gives 240.
  return static_cast<int32_t>(ms * 0.0005 * static_cast<double>(sampleRate));
}

int32_t DelayFromTempo(int tempoSync, double hostTempo, int sampleRate) {
  // Below 1 BPM counts as 1 BPM; so does a tempo that is not a number.
  const double beatMs = 60000.0 / (hostTempo >= 1.0 ? hostTempo : 1.0);
  // Picks the note length within a group of eight: k = 0 is 2/1 and k = 7 is 1/64, because 2^(3 -
  // k) halves at each step.
  const int k = (tempoSync - 1) % 8;
  // 1 ... 8 straight, 9 ... 16 dotted, 17 ... 24 triplets.
  const double factor = tempoSync <= 8 ? 1.0 : (tempoSync <= 16 ? 1.5 : 2.0 / 3.0);
  // At 120 BPM and 48 kHz, division 3 gives k = 2 and f = 1, so 500 * 0.001 * 48000 * 2 * 0.5 =
  // 24000 samples. Division 11 has the same k and the dotted factor, giving 36000.
  const double d =
      std::max(beatMs, 10.0) * 0.001 * static_cast<double>(sampleRate) * std::ldexp(1.0, 3 - k) * 0.5 * factor;
  return static_cast<int32_t>(d);
}

int32_t SourceDelaySamples(int tempoSync, double hostTempo, int delayMs, int sampleRate) {
  // A negative tempo still takes the synced path and is counted as 1 BPM there. Only a tempo of
  // exactly zero falls back to milliseconds.
  if (tempoSync >= 1 && tempoSync <= 24 && hostTempo != 0.0) return DelayFromTempo(tempoSync, hostTempo, sampleRate);
  return DelayFromMilliseconds(delayMs, sampleRate);
}

ShelfCoefficients FeedbackShelf(float strengthPercent, float dampDbPerSecond, int32_t delay, int sampleRate) {
  const float t = static_cast<float>(delay) / static_cast<float>(sampleRate);
  // Both gains are per-second dB rates scaled by the echo period t. With S = 100 and R = 0, c = d
  // = 1, which gives a = 0 and b = 1, a plain pass-through.
  const float c = strengthPercent != 0.0f ? std::pow(10.0f, (strengthPercent - 100.0f) * 0.05f * t) : 0.0f;
  const float d = std::pow(10.0f, -0.05f * dampDbPerSecond * t);
  ShelfCoefficients shelf;
  // With S = 0, c is 0, so a becomes 1 and b becomes 0.
  shelf.a = (d - c) / (d + c);
  shelf.b = 2.0f * c * d / (d + c);
  return shelf;
}

ModulationSettings ModulationFromParameters(float rateHz, float depth, float pitchShift) {
  ModulationSettings settings;
  settings.rate = rateHz;
  settings.depth = depth;
  settings.pitchShift = pitchShift;
  return settings;
}

AllpassGains AllpassGainsFromParameters(double swellPercent, double blurPercent) {
  AllpassGains gains;
  // At 100 % swell and blur the gains are about 0.3679 and 0.8.
  gains.swellGain = static_cast<float>(swellPercent * 0.01 * 0.36787944117144233);
  gains.blurGain = static_cast<float>(blurPercent * 0.01 * 0.8);
  return gains;
}

AllpassGains AllpassGainsFromParametersSingle(float swellPercent, float blurPercent) {
  AllpassGains gains;
  // The constants are folded into single floats, so the result can differ in the last bit from the
  // double form.
  gains.swellGain = swellPercent * 0.0036787945f;
  gains.blurGain = blurPercent * 0.008f;
  return gains;
}

DynamicsSettings DynamicsFromParameters(int attackMs, double attackBite, double softclipLevel) {
  DynamicsSettings settings;
  settings.attackSeconds = static_cast<float>(static_cast<double>(attackMs) * 0.001);
  settings.biteFactor = static_cast<float>(std::pow(10.0, attackBite));
  settings.softclipFactor = static_cast<float>(std::pow(3.0, softclipLevel));
  return settings;
}

float CutoffFromKilohertz(double kilohertz, int sampleRate) {
  // At 48 kHz the upper limit is 21840 Hz. A request of 30 kHz gives 21840, and 0.01 kHz is raised
  // to 20 Hz.
  return static_cast<float>(std::min(std::max(kilohertz * 1000.0, 20.0), 0.455 * static_cast<double>(sampleRate)));
}

// Rises steeply toward the top of the range: an amount of 0.6 gives 10^(-1.2), about 0.063.
float ResonanceQFromAmount(double amount) { return static_cast<float>(std::pow(10.0, 5.0 * (amount * amount) - 3.0)); }

float SwirlAngleFromPercent(float swirlPercent) {
  const float fraction = swirlPercent * 0.01f;
  // At 50 %, the angle is pi/8, about 0.393 rad.
  return static_cast<float>(static_cast<double>(fraction) * (kPi / 4.0));
}

}  // namespace ovra
