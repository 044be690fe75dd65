/*
 * Checks HRTFSet against direct computations on its own data. The checks cover how kernel length
 * scales with the host rate, how resampling keeps tap 0 and the gains, the per-ear delays and
 * their scale, the rebuilding of ear 1 as ear 0's mirror, kernel levels, and distance-weighted
 * convolution. They also cover pan mode as a plain gain and a nearest-direction search that must
 * agree with a brute-force scan, including under rotation. The last test checks the quaternion
 * helpers that the rotation relies on. SphericalToCartesian takes (polar, azimuth); as the last
 * test shows, (pi/2, pi/2) is +y, the source side the tests call right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "binaural/HRTFSet.h"

namespace ovra {
namespace {

// Float nearest to pi/2; with SphericalToCartesian it gives the +y direction used below as the
// right-hand source.
constexpr float kHalfPi = 1.5707964f;

// Euclidean norm of n samples, summed in double so that long kernels lose no precision; it stands
// in for kernel energy and for the pan gain.
double Norm(const float* r, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(r[i]) * r[i];
  return std::sqrt(s);
}

// Index of the grid point nearest to v by a plain scan (independent of the tree).
int ScanNearest(const HRTFSet& set, const Vec3& v) {
  // Starting at index 0 with a huge distance, the strict comparison below keeps the lowest index
  // when two points tie.
  int best = 0;
  double bestDistance = 1e30;
  for (int i = 0; i < set.directionCount; ++i) {
    const Vec3& p = set.Point(i);
    const double dx = p.x - v.x, dy = p.y - v.y, dz = p.z - v.z;
    // The squared distance is enough because only the ordering matters; v need not lie on the unit
    // sphere.
    const double d = dx * dx + dy * dy + dz * dz;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

TEST(HRTFSet, FilterLengthFollowsTheHostRate) {
  // Taps grow with the rate from 16 at 48000: 96000 gives 32 and 192000 gives 64, while 16 × 44100
  // / 48000 = 14.7 is expected as 15.
  const std::pair<int, int> cases[] = {{48000, 16}, {44100, 15}, {96000, 32}, {192000, 64}};
  for (const auto& [rate, taps] : cases) {
    HRTFSet set(64, rate, 0, 1.0f);
    EXPECT_EQ(set.filterLength, taps) << rate;
    EXPECT_EQ(set.sampleRate, rate);
    // Far and near kernels of both ears share filterLength, and the grid size does not depend on
    // the rate.
    EXPECT_EQ(set.Far(0).length, taps);
    EXPECT_EQ(set.Near(1).length, taps);
    EXPECT_EQ(set.directionCount, 10242);
  }
}

TEST(HRTFSet, ResamplingKeepsTheFirstTapAndTheGains) {
  // Row 0 of the sinc matrix is (1, 0, 0, ...): tap 0 is kept exactly. Gains
  // are computed from the table, before resampling.
  HRTFSet table(64, 48000, 0, 1.0f);
  HRTFSet host(64, 44100, 0, 1.0f);
  // The sample directions run from the first grid point to the last (directionCount − 1 = 10241).
  for (int i : {0, 77, 5000, 10241}) {
    EXPECT_EQ(host.Far(0).Record(i)[0], table.Far(0).Record(i)[0]);
    EXPECT_EQ(host.FarGain(0).Record(i)[0], table.FarGain(0).Record(i)[0]);
  }
}

TEST(HRTFSet, InterauralDelays) {
  HRTFSet set(512, 48000, 0, 1.0f);
  // With 512 as the first constructor argument, the largest delay is pinned at 46 samples.
  EXPECT_EQ(set.maxDelay, 46);

  const int right = set.FindNearest(SphericalToCartesian(kHalfPi, kHalfPi));
  // For the +y source the ear on the other side (ear 0) gets 32 samples of delay and ear 1 gets
  // none.
  EXPECT_EQ(set.InterauralDelay(right, 0), 32.0f);  // far (left) ear waits
  EXPECT_EQ(set.InterauralDelay(right, 1), 0.0f);
  set.SetDelayScale(10.0f);
  // Scale 10 gives 326 samples rather than ten times 32, and scale 0 removes the delay; 25 is
  // stored as 10, so the scale is capped.
  EXPECT_EQ(set.InterauralDelay(right, 0), 326.0f);
  EXPECT_EQ(set.InterauralDelay(right, 1), 0.0f);
  set.SetDelayScale(0.0f);
  EXPECT_EQ(set.InterauralDelay(right, 0), 0.0f);
  set.SetDelayScale(25.0f);
  EXPECT_EQ(set.delayScale, 10.0f);

  set.SetDelayScale(1.0f);
  const int left = set.FindNearest(SphericalToCartesian(kHalfPi, -kHalfPi));
  EXPECT_EQ(set.InterauralDelay(left, 0), 0.0f);
  EXPECT_EQ(set.InterauralDelay(left, 1), 32.0f);
  // Every grid point with y exactly 0 lies on the median plane and must give both ears zero delay.
  for (int i = 0; i < set.directionCount; ++i) {
    if (set.Point(i).y != 0.0f) continue;  // median plane
    EXPECT_EQ(set.InterauralDelay(i, 0), 0.0f) << i;
    EXPECT_EQ(set.InterauralDelay(i, 1), 0.0f) << i;
  }
}

TEST(HRTFSet, EarOneIsTheMirrorOfEarZero) {
  // Whatever the table holds for ear 1, loading rebuilds it from ear 0.
  auto table = std::make_unique<HRTFTable>(kHRTFTable);
  // Ear 1's data is filled with values that cannot pass the check below, so a test failure shows
  // that this data was used instead of being rebuilt.
  std::fill(std::begin(table->far1), std::end(table->far1), 7.0f);
  std::fill(std::begin(table->near1), std::end(table->near1), -3.0f);
  HRTFSet set(*table, 64, 48000, 0, 1.0f);

  // The mirror of (theta, phi) is (theta, -phi), found here by the angles.
  std::map<std::pair<float, float>, int> byAngles;
  // Exact float keys work only if each mirrored azimuth is stored as the exact negation of the
  // original; the test relies on that.
  for (int i = 0; i < set.directionCount; ++i) byAngles[{set.polar[i], set.azimuth[i]}] = i;
  const int l = set.filterLength;
  int mirrored = 0;
  for (int m = 0; m < set.directionCount; ++m) {
    const float phi = set.azimuth[m];
    auto it = byAngles.find({set.polar[m], -phi});
    const int n = it != byAngles.end() ? it->second : m;  // phi = pi lies on its own mirror
    if (n != m) ++mirrored;
    // Every tap of ear 1 at m must equal ear 0 at the mirror n, and so must the far and near
    // gains.
    ASSERT_TRUE(std::equal(set.Far(1).Record(m), set.Far(1).Record(m) + l, set.Far(0).Record(n))) << m;
    ASSERT_TRUE(std::equal(set.Near(1).Record(m), set.Near(1).Record(m) + l, set.Near(0).Record(n))) << m;
    ASSERT_EQ(set.FarGain(1).Record(m)[0], set.FarGain(0).Record(n)[0]);
    ASSERT_EQ(set.NearGain(1).Record(m)[0], set.NearGain(0).Record(n)[0]);
  }
  // Points that are their own mirror (azimuth 0 or pi) are not counted; all the others, well over
  // 10000 of the 10242, must have been found.
  EXPECT_GT(mirrored, 10000);
}

TEST(HRTFSet, TableLevelsAndOnsets) {
  HRTFSet set(64, 48000, 0, 1.0f);
  const int l = set.filterLength;
  // Front, ear 0's own side (−y) and the opposite side (+y) are picked by the tree search.
  const int front = set.FindNearest({1.0f, 0.0f, 0.0f});
  const int own = set.FindNearest({0.0f, -1.0f, 0.0f});  // ear 0's side
  const int opposite = set.FindNearest({0.0f, 1.0f, 0.0f});
  // The own side is about twice as loud as the front and the opposite side about a quarter of it.
  // The near kernel on the own side is far louder than any far kernel.
  EXPECT_NEAR(Norm(set.Far(0).Record(front), l), 1.36, 0.1);
  EXPECT_NEAR(Norm(set.Far(0).Record(own), l), 2.7, 0.3);
  EXPECT_NEAR(Norm(set.Far(0).Record(opposite), l), 0.36, 0.08);
  EXPECT_NEAR(Norm(set.Near(0).Record(own), l), 39.0, 1.0);

  int earlyPeaks = 0;
  double minRatio = 1e9, maxRatio = 0.0;
  for (int i = 0; i < set.directionCount; ++i) {
    const float* r = set.Far(0).Record(i);
    // Index of the tap with the largest magnitude; a peak at tap 0 or 1 counts as an early onset.
    const int peak =
        static_cast<int>(std::max_element(r, r + l, [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - r);
    earlyPeaks += peak <= 1;
    const double ratio = Norm(set.Near(0).Record(i), l) / Norm(r, l);
    minRatio = std::min(minRatio, ratio);
    maxRatio = std::max(maxRatio, ratio);
  }
  // At least 90% of directions must peak early, and near/far energy ratios must stay within 2.5 to
  // 15.5 everywhere.
  EXPECT_GE(earlyPeaks, set.directionCount * 9 / 10);
  EXPECT_GE(minRatio, 2.5);
  EXPECT_LE(maxRatio, 15.5);
}

TEST(HRTFSet, ConvolveSelectsTheKernelByDistance) {
  HRTFSet set(64, 48000, 0, 1.0f);
  const int l = set.filterLength;
  const int dir = set.FindNearest(SphericalToCartesian(1.2f, 0.7f));
  const int count = 40;
  std::vector<float> in(count, 0.0f);
  in[5] = 1.0f;  // impulse at 5: the output is the kernel from sample 5 on
  for (int ear : {0, 1}) {
    const float* far = set.Far(ear).Record(dir);
    const float* near = set.Near(ear).Record(dir);
    struct Case {
      float distance;
      float farWeight, nearWeight;
    };
    // Weights per distance: 1 uses the far kernel alone, 2 halves it, 0.5 blends far and near
    // equally, and 0 or any negative distance uses only the near kernel.
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f}, {2.0f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}, {-3.0f, 0.0f, 1.0f}};
    for (const Case& c : cases) {
      // The output is prefilled with 99 so that any sample Convolve skips fails the check. The
      // call must return the full length count + l − 1.
      std::vector<float> out(count + l - 1, 99.0f);
      EXPECT_EQ(set.Convolve(dir, c.distance, ear, count, in.data(), out.data()), count + l - 1);
      for (int n = 0; n < count + l - 1; ++n) {
        const int k = n - 5;
        const float expected = (k >= 0 && k < l) ? c.farWeight * far[k] + c.nearWeight * near[k] : 0.0f;
        // Exact equality holds because an impulse makes each output sample a single weighted sum
        // with no rounding from other inputs.
        ASSERT_EQ(out[n], expected) << "ear " << ear << " distance " << c.distance << " n " << n;
      }
    }
  }
}

TEST(HRTFSet, PanModeIsAGainWithNoTail) {
  // Mode 1 is the pan mode these checks exercise.
  HRTFSet set(64, 48000, 1, 1.0f);
  const int l = set.filterLength;
  const int dir = set.FindNearest(SphericalToCartesian(kHalfPi, kHalfPi));
  const int count = 32;
  std::vector<float> in(count);
  for (int i = 0; i < count; ++i) in[i] = std::sin(0.3f * static_cast<float>(i));
  for (int ear : {0, 1}) {
    const float gain = set.FarGain(ear).Record(dir)[0];
    // The pan gain equals the Euclidean norm of that ear's far kernel.
    EXPECT_FLOAT_EQ(gain, static_cast<float>(Norm(set.Far(ear).Record(dir), l)));
    std::vector<float> out(count + l - 1, 99.0f);
    EXPECT_EQ(set.Convolve(dir, 1.0f, ear, count, in.data(), out.data()), count + l - 1);
    // The first count samples are the input scaled by the gain. The tail keeps the 99 fill, yet
    // the return value still counts it.
    for (int n = 0; n < count; ++n) ASSERT_EQ(out[n], gain * in[n]);
    for (int n = count; n < count + l - 1; ++n) ASSERT_EQ(out[n], 99.0f);  // left untouched
  }
  // The right source is louder in the right ear.
  EXPECT_GT(set.FarGain(1).Record(dir)[0], 4.0f * set.FarGain(0).Record(dir)[0]);

  // Switching back to Hrtf points the active bank at the far kernels again; an unknown mode value
  // is kept but leaves the active bank alone.
  set.SetMode(RenderMode::Hrtf);
  EXPECT_EQ(set.active[0], &set.Far(0));
  set.SetMode(7);  // unknown: stored, nothing else changes
  EXPECT_EQ(set.mode, 7);
  EXPECT_EQ(set.active[0], &set.Far(0));
}

TEST(HRTFSet, FindNearestIsExactAndHonoursTheRotation) {
  HRTFSet set(64, 48000, 0, 1.0f);
  unsigned seed = 12345u;
  // Deterministic linear congruential generator; the top 24 bits of the state are scaled to [−1,
  // 1).
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
  };
  for (int q = 0; q < 300; ++q) {
    const Vec3 v{uniform(), uniform(), uniform()};  // not normalised on purpose
    const int found = set.FindNearest(v);
    const int scanned = ScanNearest(set, v);
    const Vec3& a = set.Point(found);
    const Vec3& b = set.Point(scanned);
    const double da = std::pow(a.x - v.x, 2) + std::pow(a.y - v.y, 2) + std::pow(a.z - v.z, 2);
    const double db = std::pow(b.x - v.x, 2) + std::pow(b.y - v.y, 2) + std::pow(b.z - v.z, 2);
    // Distances are compared, not indices, so a tie between equidistant points resolved either way
    // still passes.
    ASSERT_NEAR(da, db, 1e-6) << q;
    EXPECT_EQ(set.resultIndex, found);
  }

  // Exactly between two grid points: one of them, the same every time.
  const Vec3 p = set.Point(100), r = set.Point(ScanNearest(set, {p.x + 0.03f, p.y, p.z}));
  const Vec3 mid{(p.x + r.x) * 0.5f, (p.y + r.y) * 0.5f, (p.z + r.z) * 0.5f};
  const int first = set.FindNearest(mid);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(set.FindNearest(mid), first);

  // A quarter-turn yaw gives w = z = √0.5. After it, a query for front must land where +y does, so
  // FindNearest rotates the query before searching.
  set.SetRotation(0.0f, 0.0f, 3.14159265f / 2.0f);
  const Quaternion q = set.rotation;
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(set.FindNearest({1.0f, 0.0f, 0.0f}), ScanNearest(set, {0.0f, 1.0f, 0.0f}));
}

TEST(Geometry, RotationsTurnTheRightWay) {
  const Vec3 front{1.0f, 0.0f, 0.0f};
  const float quarter = 3.14159265f / 2.0f;
  struct Case {
    float roll, pitch, yaw;
    Vec3 v, expected;
  };
  // Each case rotates v by the Euler angles (roll about x, pitch about y, yaw about z) and expects
  // the listed vector.
  const Case cases[] = {
      {0.0f, 0.0f, quarter, front, {0.0f, 1.0f, 0.0f}},               // yaw about z
      {0.0f, quarter, 0.0f, front, {0.0f, 0.0f, -1.0f}},              // pitch about y
      {quarter, 0.0f, 0.0f, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},  // roll about x
      // Yaw after pitch: front pitched down to -z, yaw leaves it there.
      {0.0f, quarter, quarter, front, {0.0f, 0.0f, -1.0f}},
      // Yaw after pitch: +y is untouched by pitch, then yawed to -x.
      {0.0f, quarter, quarter, {0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const Vec3 r = RotateVector(QuaternionFromEuler(c.roll, c.pitch, c.yaw), c.v);
    EXPECT_NEAR(r.x, c.expected.x, 1e-6f);
    EXPECT_NEAR(r.y, c.expected.y, 1e-6f);
    EXPECT_NEAR(r.z, c.expected.z, 1e-6f);
  }
  // RotateVector normalises the quaternion first.
  Quaternion q = QuaternionFromEuler(0.3f, 0.2f, 0.1f);
  const Vec3 a = RotateVector(q, front);
  // Scaling all four components by 3 must give the same rotation.
  q = {q.w * 3.0f, q.x * 3.0f, q.y * 3.0f, q.z * 3.0f};
  const Vec3 b = RotateVector(q, front);
  EXPECT_NEAR(a.x, b.x, 1e-6f);
  EXPECT_NEAR(a.y, b.y, 1e-6f);
  EXPECT_NEAR(a.z, b.z, 1e-6f);

  // (pi/2, pi/2) must map to +y, fixing the convention behind kHalfPi.
  const Vec3 s = SphericalToCartesian(quarter, quarter);
  EXPECT_NEAR(s.y, 1.0f, 1e-6f);
  EXPECT_NEAR(s.x, 0.0f, 1e-6f);
}

}  // namespace
}  // namespace ovra
