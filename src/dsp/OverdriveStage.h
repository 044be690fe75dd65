#pragma once

#include <memory>

#include "dsp/FloatArray.h"
#include "dsp/IIRFilterBiquad.h"
#include "dsp/Oversampler.h"

namespace ovra {

// out[n] = Σ_m g[m]·x[n − m] for n in [0, count), each sum taken from m = 0
// up; x[1 - taps] ... x[count - 1] must be readable, out apart from x. The
// reference runs one output at a time; LinearFilter gives the same sums bit
// for bit, four outputs per SSE operation.
void LinearFilterReference(const float* x, const float* g, int taps, float* out, int count);
void LinearFilter(const float* x, const float* g, int taps, float* out, int count);

// Tone and saturation of one mono source signal, in place: a distance filter
// chosen by the distance mode whose corners follow the distance (0 at the
// head, 1 farthest), then the force curve chosen by the force mode, driven by
// the force amount and run at L times the host rate.
//
// Distance changes glide over one block (biquad coefficient ramps), a
// distance-mode change switches the filters at once, and the drive glides
// from the previous block's force to the new one over the block.
//
// Construction allocates; Process and Reset never do.
class OverdriveStage {
 public:
  // Distance modes (the "Distance Mode" parameter); 0 and 9 … 15 filter
  // nothing.
  enum DistanceMode : int {
    kDistanceGain = 0,
    kLowPass = 1,
    kHighPass = 2,
    kResonantLow = 3,
    kResonantHigh = 4,
    kOctave3Low = 5,
    kOctave3High = 6,
    kTiltLow = 7,
    kTiltHigh = 8,
  };
  // Force modes (the "Force Mode" parameter, 0 … 11).
  enum ForceMode : int {
    kBright = 0,
    kMidPlus = 1,
    kMid = 2,
    kDarkPlus = 3,
    kDark = 4,
    kGain = 5,
    kHot = 6,
    kWarmPlus = 7,
    kWarm = 8,
    kColdPlus = 9,
    kCold = 10,
    kLoss = 11,
  };
  // Indices into filters.
  enum FilterSlot : int { kLow = 0, kHigh = 1, kPeak1 = 2, kPeak2 = 3, kLowShelf = 4, kHighShelf = 5 };

  // factor (L) is clamped to 1 … 4.
  OverdriveStage(int sampleRate, int factor, int blockSize);
  OverdriveStage(const OverdriveStage&) = delete;
  OverdriveStage& operator=(const OverdriveStage&) = delete;

  // Processes buffer[0, count) in place, 1 <= count <= blockSize. force is
  // the amount a = 100·v² (v the "Force Overdrive" value), distance the
  // source distance in metres times one third.
  void Process(float* buffer, float force, float distance, int forceMode, int distanceMode, int count);
  // Clears the oversampler's rings and the biquads' signal state; the
  // previous force, distance and mode stay.
  void Reset();
  // The next block takes force, distance and mode as a new stage's first
  // block does: at once, without a glide from the earlier ones.
  void Settle() { firstBlock = true; }
  // Back to the state of a stage just built: signal cleared, no force,
  // distance or mode remembered. No allocation.
  void Restart();

  // While the force stays 0 the round trip through the oversampler is a
  // fixed linear filter: the prototype convolved with itself, every L-th
  // tap, times L. Once the oversampler's rings hold nothing but unshaped
  // history, the stage runs that filter at the host rate instead (same
  // delay, rounded differently: within 1e-6 of full scale of the round
  // trip); when the force rises again, the rings are rebuilt by running the
  // recent input through them. Off: always the round trip.
  void SetLinearShortcut(bool on) { linearShortcut = on; }
  bool LinearShortcutActive() const { return linearActive; }
  // The host-rate filter taps (factor > 1).
  const FloatArray& LinearTaps() const { return linearTaps; }

  std::unique_ptr<Oversampler> oversampler;
  float previousForce = 1.0f;
  bool firstBlock = true;
  int factor;
  int sampleRate;
  FloatArray work;  // L·blockSize: the high-rate block, also filter scratch
  float previousDistance = 1.0f;
  IIRFilterBiquad filters[6];
  int previousDistanceMode = 0;

 private:
  void DesignDistanceFilters(float distance, int mode, bool immediate);
  void RunLinearFilter(float* buffer, int count);
  void RebuildOversampler();

  bool linearShortcut = true;
  bool linearActive = false;
  int linearKeep = 0;        // host samples of history kept before each block
  int linearUnshaped = 0;    // host samples since the shaper last ran (saturating at linearKeep)
  FloatArray linearTaps;     // 100/L + 1 taps
  FloatArray linearInput;    // [the last linearKeep input samples | this block]
  FloatArray linearScratch;  // output of the rebuild, discarded
  void RunDistanceFilters(float* buffer, int mode, int count);
};

// Drive amount of a force mode for force a: 10·a for the "+" modes, −(a·0.01)^¼
// for "Loss", a otherwise.
float ForceDrive(int forceMode, float force);

// Applies the force curve of forceMode to x[0, count) in place, sample k
// driven by start + k·step. Eight samples at a time where the processor
// has AVX, four otherwise; a mode outside 0 … 11 leaves x alone.
// Bit-identical to ApplyForceReference.
void ApplyForce(float* x, int count, int forceMode, float start, float step);
// The four-lane loop alone (what ApplyForce runs without AVX).
void ApplyForceFourLane(float* x, int count, int forceMode, float start, float step);
// The same curves one sample at a time.
void ApplyForceReference(float* x, int count, int forceMode, float start, float step);

}  // namespace ovra
