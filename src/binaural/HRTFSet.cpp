/*
 * Builds the HRTF set by copying the table's filters and direction angles and taking each filter's
 * L2 norm as a per-ear gain. When the host rate differs from the table rate it resamples the
 * filters, then selects the mode's active sets, indexes the unit direction vectors in a nanoflann
 * k-d tree and derives the ear delays from a spherical head. Ear 1's filters and gains are then
 * copied from ear 0's mirrored directions. After loading, FindNearest, InterauralDelay and
 * Convolve read this state. FindNearest writes resultIndex and resultDistance, and Convolve writes
 * the shared kernel scratch.
 */
#include "binaural/HRTFSet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <nanoflann.hpp>

namespace ovra {

namespace {

constexpr double kPi = 3.141592653589793;

// Exposes the direction array to nanoflann.
struct PointCloud {
  // Borrowed pointer into HRTFSet::points; the Index must not outlive that array.
  const Vec3* points = nullptr;
  std::size_t count = 0;

  std::size_t kdtree_get_point_count() const { return count; }
  float kdtree_get_pt(std::size_t i, std::size_t dim) const {
    const Vec3& p = points[i];
    return dim == 0 ? p.x : (dim == 1 ? p.y : p.z);
  }
  // Returning false makes nanoflann compute the bounding box from the points itself.
  template <class BoundingBox>
  bool kdtree_get_bbox(BoundingBox&) const {
    return false;
  }
};

using KdTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>, PointCloud, 3, uint32_t>;

// Replaces the set's contents; source must hold count * length floats.
void CopyRecords(HRTFFilterSet& set, const float* source, int count, int length) {
  set.length = length;
  set.values.Resize(count * length);
  std::copy(source, source + count * length, set.values.data());
}

// Gain set: the L2 norm of every record, one value per direction.
void ComputeGains(const HRTFFilterSet& filters, HRTFFilterSet& gains, int count) {
  gains.length = 1;
  gains.values.Resize(count);
  for (int i = 0; i < count; ++i) {
    const float* r = filters.Record(i);
    float sum = 0.0f;
    for (int k = 0; k < filters.length; ++k) sum += r[k] * r[k];
    gains.values[i] = std::sqrt(sum);
  }
}

// r'[h] = sum_i M[h][i] r[i] for every record of the set.
void ApplyMatrix(HRTFFilterSet& set, const std::vector<float>& matrix, int newLength, int count) {
  const int length = set.length;
  // A new array is built because newLength can differ from length, so the records cannot be
  // rewritten in place.
  FloatArray resampled(count * newLength);
  for (int d = 0; d < count; ++d) {
    const float* r = set.Record(d);
    float* o = resampled.data() + static_cast<std::ptrdiff_t>(d) * newLength;
    for (int h = 0; h < newLength; ++h) {
      const float* row = matrix.data() + static_cast<std::size_t>(h) * length;
      float sum = 0.0f;
      for (int i = 0; i < length; ++i) sum += row[i] * r[i];
      o[h] = sum;
    }
  }
  set.values = std::move(resampled);
  set.length = newLength;
}

}  // namespace

struct HRTFSet::Index {
  PointCloud cloud;
  KdTree tree;

  // Leaf size 10; the tree is built here, so the points must already be filled in.
  Index(const Vec3* points, int count)
      : cloud{points, static_cast<std::size_t>(count)}, tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10)) {}
};

HRTFSet::HRTFSet(int blockSize_, int sampleRate_, int mode_, float delayScale_)
    : HRTFSet(kHRTFTable, blockSize_, sampleRate_, mode_, delayScale_) {}

HRTFSet::HRTFSet(const HRTFTable& table, int blockSize_, int sampleRate_, int mode_, float delayScale_) {
  blockSize = blockSize_;
  Load(table, sampleRate_, mode_, delayScale_);
}

HRTFSet::~HRTFSet() = default;

void HRTFSet::Load(const HRTFTable& table, int hostSampleRate, int initialMode, float initialDelayScale) {
  relativeDelay = true;
  sampleRate = table.tableSampleRate;
  filterLength = table.tableFilterLength;
  directionCount = table.tableDirectionCount;
  const int n = directionCount;
  const int l = filterLength;

  CopyRecords(far0, table.far0, n, l);
  CopyRecords(far1, table.far1, n, l);
  CopyRecords(near0, table.near0, n, l);
  CopyRecords(near1, table.near1, n, l);
  delay0.Resize(n);
  delay1.Resize(n);
  polar.Resize(n);
  azimuth.Resize(n);
  std::copy(table.delay0, table.delay0 + n, delay0.data());
  std::copy(table.delay1, table.delay1 + n, delay1.data());
  std::copy(table.polar, table.polar + n, polar.data());
  std::copy(table.azimuth, table.azimuth + n, azimuth.data());

  // Gains come from the table's filters, before resampling and mirroring.
  ComputeGains(far0, farGain0, n);
  ComputeGains(far1, farGain1, n);
  ComputeGains(near0, nearGain0, n);
  ComputeGains(near1, nearGain1, n);

  // Fixed before ComputeDelays, because HRTFIIR sizes its rings from maxDelay * maxDelayScale; a
  // larger scale could push delays past those rings.
  maxDelayScale = 10.0f;
  delayScale = std::min(initialDelayScale, maxDelayScale);

  // Must precede ComputeDelays, which converts seconds to samples with the final sampleRate.
  if (hostSampleRate != sampleRate) Resample(hostSampleRate);

  mode = initialMode;
  SetMode(initialMode);

  points = std::make_unique<Vec3[]>(n);
  for (int i = 0; i < n; ++i) points[i] = SphericalToCartesian(polar[i], azimuth[i]);
  index = std::make_unique<Index>(points.get(), n);
  resultIndex = 0;
  resultDistance = 0.0f;

  ComputeDelays();

  // The direct algorithm serves every kernel here (at most 64 taps).
  convolution.Prepare(blockSize, filterLength);
  // Sized to the possibly resampled filterLength, so Convolve's mixed or scaled kernel always
  // fits.
  kernel.Resize(filterLength);

  // The identity rotation must be set before MirrorEarOne, whose FindNearest calls rotate the
  // query by it.
  rotation = QuaternionFromEuler(0.0f, 0.0f, 0.0f);

  // Runs last because it needs the tree, the identity rotation and the resampled lengths.
  MirrorEarOne();
}

// Band-limited interpolation of every filter onto the host rate: a plain sinc
// matrix, no window and no gain correction.
void HRTFSet::Resample(int hostSampleRate) {
  const float ratio = static_cast<float>(hostSampleRate) / static_cast<float>(sampleRate);
  const float product = static_cast<float>(filterLength) * ratio;
  // Rounded up to cover the whole filter duration: for example 32 taps at 44100 to 48000 Hz gives
  // 34.83, so 35 taps.
  const int newLength = static_cast<int>(std::ceil(product));
  const float f = static_cast<float>(sampleRate) / static_cast<float>(hostSampleRate);

  std::vector<float> matrix(static_cast<std::size_t>(newLength) * filterLength);
  for (int h = 0; h < newLength; ++h) {
    for (int i = 0; i < filterLength; ++i) {
      // Output tap h lies at h * f input samples; with f = 0.91875, tap 2 lies at 1.8375, so input
      // i = 2 gets sinc(-0.1625).
      const float t = static_cast<float>(h) * f - static_cast<float>(i);
      float value = 1.0f;
      if (t != 0.0f) {
        const double x = kPi * static_cast<double>(t);
        value = static_cast<float>(std::sin(x) / x);
      }
      matrix[static_cast<std::size_t>(h) * filterLength + i] = value;
    }
  }
  for (HRTFFilterSet* set : {&far0, &far1, &near0, &near1}) ApplyMatrix(*set, matrix, newLength, directionCount);
  sampleRate = hostSampleRate;
  filterLength = newLength;
}

// Spherical-head ear delays: the far ear lies (a/c) sin(theta) (|lambda| +
// |sin lambda|) behind the near ear, lambda the lateral angle.
void HRTFSet::ComputeDelays() {
  const float rate = static_cast<float>(sampleRate);
  maxDelay = 0;
  for (int i = 0; i < directionCount; ++i) {
    const float phi = azimuth[i];
    const float theta = polar[i];
    // Folds the azimuth into a lateral angle lambda in [-pi/2, pi/2]; for phi = pi/2, m = pi/2 and
    // lambda = pi/2.
    const float m = std::min(phi, static_cast<float>(kPi - static_cast<double>(phi)));
    const float lambda = std::max(static_cast<float>(-kPi - static_cast<double>(m)), m);
    const double sinTheta = std::sin(static_cast<double>(theta));
    const float fTerm = static_cast<float>(static_cast<double>(kHeadRadius) * lambda * sinTheta * kInverseSpeedOfSound);
    const float gTerm = static_cast<float>(-static_cast<double>(kHeadRadius) * std::sin(static_cast<double>(lambda)) *
                                           sinTheta * kInverseSpeedOfSound);
    // At theta = phi = pi/2 and 48 kHz, gTerm is about -0.000264 s and fTerm 0.000415 s. That
    // gives nearDelay 12.7 samples, spread 32.6, delay1 12.7 and delay0 45.3: ear 1, on the right,
    // is nearer.
    const float nearDelay = std::fabs(gTerm) * rate;
    const float spread = (fTerm - gTerm) * rate;
    if (fTerm >= gTerm) {
      delay1[i] = nearDelay;
      delay0[i] = nearDelay + spread;
    } else {
      delay0[i] = nearDelay;
      delay1[i] = nearDelay - spread;
    }
    maxDelay = std::max(maxDelay, static_cast<int>(std::ceil(delay0[i])));
    maxDelay = std::max(maxDelay, static_cast<int>(std::ceil(delay1[i])));
  }
}

// Ear 1 is the mirror image of ear 0 under y -> -y.
void HRTFSet::MirrorEarOne() {
  const int l = filterLength;
  for (int m = 0; m < directionCount; ++m) {
    const Vec3 p = points[m];
    // Mirroring through y keeps ear 1 consistent with ear 0 on the grid, whatever ear 1 data the
    // table held.
    const int n = FindNearest(Vec3{p.x, -p.y, p.z});
    std::copy(far0.Record(n), far0.Record(n) + l, far1.Record(m));
    std::copy(near0.Record(n), near0.Record(n) + l, near1.Record(m));
    farGain1.values[m] = farGain0.values[n];
    nearGain1.values[m] = nearGain0.values[n];
  }
}

void HRTFSet::SetMode(int newMode) {
  mode = newMode;
  // Switching only repoints active, so a mode change costs nothing and both sets stay loaded.
  if (newMode == static_cast<int>(RenderMode::Hrtf)) {
    active[0] = &far0;
    active[1] = &far1;
    active[2] = &near0;
    active[3] = &near1;
  } else if (newMode == static_cast<int>(RenderMode::Pan)) {
    active[0] = &farGain0;
    active[1] = &farGain1;
    active[2] = &nearGain0;
    active[3] = &nearGain1;
  }
}

void HRTFSet::SetDelayScale(float scale) { delayScale = std::min(scale, maxDelayScale); }

void HRTFSet::SetRotation(float roll, float pitch, float yaw) { rotation = QuaternionFromEuler(roll, pitch, yaw); }

int HRTFSet::FindNearest(const Vec3& direction) {
  // The listener rotation is applied to the query instead of to the grid, so the tree is never
  // rebuilt.
  const Vec3 v = RotateVector(rotation, direction);
  const float query[3] = {v.x, v.y, v.z};
  uint32_t found = 0;
  float distance = std::numeric_limits<float>::max();
  // A one-neighbour result set; eps 0 in the search parameters asks for the exact nearest point,
  // not an approximation.
  nanoflann::KNNResultSet<float, uint32_t> result(1);
  result.init(&found, &distance);
  index->tree.findNeighbors(result, query, nanoflann::SearchParams(32, 0.0f));
  resultIndex = static_cast<int>(found);
  resultDistance = distance;
  return resultIndex;
}

float HRTFSet::InterauralDelay(int directionIndex, int ear) const {
  const float d0 = delay0[directionIndex];
  const float d1 = delay1[directionIndex];
  const float own = ear == 0 ? d0 : d1;
  // Relative to the earlier ear, then scaled and truncated: with delays 45.3 and 12.7 and scale 1,
  // ear 0 gets 32 and ear 1 gets 0.
  const float delay = std::trunc((own - std::min(d0, d1)) * delayScale);
  return std::max(0.0f, delay);
}

int HRTFSet::Convolve(int directionIndex, float distance, int ear, int count, const float* in, float* out) {
  const HRTFFilterSet& farSet = *active[ear];
  const HRTFFilterSet& nearSet = *active[2 + ear];
  const int length = farSet.length;
  const float* farRecord = farSet.Record(directionIndex);
  const float* nearRecord = nearSet.Record(directionIndex);

  const float* k = nullptr;
  // Beyond the far distance the far filter is attenuated: distance 2 halves every tap.
  if (distance > 1.0f) {
    const float scale = 1.0f / distance;
    for (int i = 0; i < length; ++i) kernel[i] = farRecord[i] * scale;
    k = kernel.data();
  } else if (distance == 1.0f) {
    k = farRecord;
  } else if (distance > 0.0f) {
    // Linear blend: distance 0.25 gives 0.25 far + 0.75 near in the kernel scratch.
    const float rest = 1.0f - distance;
    for (int i = 0; i < length; ++i) kernel[i] = distance * farRecord[i] + rest * nearRecord[i];
    k = kernel.data();
  } else {
    k = nearRecord;  // at the head (also for negative distances and NaN)
  }
  convolution.Process(in, count, k, length, out);
  // Reports the HRTF length even in Pan mode, where only count samples were written.
  return count + filterLength - 1;
}

}  // namespace ovra
