#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "binaural/Geometry.h"
#include "binaural/HRTFTable.h"
#include "dsp/FloatArray.h"
#include "dsp/LinearConvolution.h"

namespace ovra {

// How Convolve renders a direction: with the head-related filters, or with
// their L2 norms only (a plain gain per ear).
enum class RenderMode : int32_t { Hrtf = 0, Pan = 1 };

// One filter per direction, stored record after record: record i holds the
// `length` taps of direction i (length 1 for the gain sets).
struct HRTFFilterSet {
  FloatArray values;
  int length = 0;

  const float* Record(int i) const { return values.data() + static_cast<std::ptrdiff_t>(i) * length; }
  float* Record(int i) { return values.data() + static_cast<std::ptrdiff_t>(i) * length; }
};

// The HRTF data set: the compiled-in table adapted to the host rate, the
// interaural delays, a nearest-direction index over the grid and the
// listener rotation. One set is shared by all binaural filters of a graph.
//
// Construction is configuration (allocates). FindNearest, InterauralDelay and
// Convolve never allocate; FindNearest and Convolve use shared scratch, so
// calls must come from one thread at a time.
class HRTFSet {
 public:
  // Loads the compiled-in table.
  HRTFSet(int blockSize, int sampleRate, int mode, float delayScale);
  // Loads the given table (same layout); ear 1 and the delays are always
  // rebuilt from ear 0 and the directions, whatever the table holds.
  HRTFSet(const HRTFTable& table, int blockSize, int sampleRate, int mode, float delayScale);
  ~HRTFSet();
  HRTFSet(const HRTFSet&) = delete;
  HRTFSet& operator=(const HRTFSet&) = delete;

  // 0 (Hrtf) renders with the filters, 1 (Pan) with their gains; any other
  // value is stored but changes nothing else.
  void SetMode(int newMode);
  void SetMode(RenderMode newMode) { SetMode(static_cast<int>(newMode)); }
  // Interaural delay multiplier, at most maxDelayScale.
  void SetDelayScale(float scale);
  // Listener rotation in radians, applied to every direction before a search.
  void SetRotation(float roll, float pitch, float yaw);
  // The same as a quaternion (the listener rotation composed with a head pose).
  void SetRotation(const Quaternion& q) { rotation = q; }

  // Index of the grid direction nearest to `direction` rotated by `rotation`
  // (exact nearest under Euclidean distance; ties go to the point the tree
  // visits first, the same one on every call).
  int FindNearest(const Vec3& direction);
  // Whole-sample delay for one ear of a direction; 0 for the nearer ear.
  float InterauralDelay(int directionIndex, int ear) const;
  // Writes the full linear convolution of in[0, count) with the kernel for
  // (direction, distance, ear) to out; returns count + filterLength - 1.
  // Distance 1 is the far filter, 0 or less the near one, between them a
  // mix, above 1 the far filter scaled by 1/distance. In Pan mode the kernel
  // is one tap and only out[0, count) is written.
  // Requires count <= blockSize and out not overlapping in.
  int Convolve(int directionIndex, float distance, int ear, int count, const float* in, float* out);

  const HRTFFilterSet& Far(int ear) const { return ear == 0 ? far0 : far1; }
  const HRTFFilterSet& Near(int ear) const { return ear == 0 ? near0 : near1; }
  const HRTFFilterSet& FarGain(int ear) const { return ear == 0 ? farGain0 : farGain1; }
  const HRTFFilterSet& NearGain(int ear) const { return ear == 0 ? nearGain0 : nearGain1; }
  const Vec3& Point(int i) const { return points[i]; }

  static constexpr float kHeadRadius = 0.09f;                            // metres
  static constexpr double kInverseSpeedOfSound = 0.0029386699579770194;  // s/m, c = 340.29 m/s

  int blockSize = 0;
  int mode = 0;
  int sampleRate = 0;
  int filterLength = 0;
  int directionCount = 0;
  HRTFFilterSet far0, far1, near0, near1;
  HRTFFilterSet farGain0, farGain1, nearGain0, nearGain1;
  // The sets Convolve reads: far ear 0, far ear 1, near ear 0, near ear 1.
  const HRTFFilterSet* active[4] = {};
  bool relativeDelay = true;  // delays are measured from the earlier ear
  FloatArray delay0, delay1;  // ear delays in samples at sampleRate
  FloatArray polar, azimuth;  // theta and phi of every direction
  float delayScale = 1.0f;
  float maxDelayScale = 10.0f;
  int maxDelay = 0;  // largest rounded-up ear delay, samples
  Quaternion rotation;
  int resultIndex = 0;
  float resultDistance = 0.0f;

 private:
  void Load(const HRTFTable& table, int hostSampleRate, int initialMode, float initialDelayScale);
  void Resample(int hostSampleRate);
  void ComputeDelays();
  void MirrorEarOne();

  struct Index;  // the k-d tree over `points`
  std::unique_ptr<Vec3[]> points;
  std::unique_ptr<Index> index;
  LinearConvolution convolution;
  FloatArray kernel;  // scaled or mixed filter scratch
};

}  // namespace ovra
