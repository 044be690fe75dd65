#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "binaural/HRTFIIR.h"
#include "binaural/HRTFSet.h"
#include "dsp/LinearConvolution.h"

namespace ovra {
namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr int kBlock = 512;

// Direction of a source at the given azimuth on the horizontal plane.
Vec3 Horizontal(float phi) { return SphericalToCartesian(kHalfPi, phi); }

std::vector<float> RunBlocks(HRTFIIR& filter, const std::vector<float>& input, int block) {
  std::vector<float> output(input.size());
  for (std::size_t start = 0; start < input.size(); start += block) {
    const int count = static_cast<int>(std::min<std::size_t>(block, input.size() - start));
    float* in = const_cast<float*>(input.data()) + start;
    float* out = output.data() + start;
    filter.Process(in, out, count);
  }
  return output;
}

std::vector<float> Sine(int n, float frequency) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = std::sin(6.2831853f * frequency * static_cast<float>(i) / 48000.0f);
  return v;
}

int FirstAbove(const std::vector<float>& v, float threshold) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::fabs(v[i]) > threshold) return static_cast<int>(i);
  return -1;
}

double Energy(const std::vector<float>& v) {
  double e = 0.0;
  for (float s : v) e += static_cast<double>(s) * s;
  return e;
}

float MaxStep(const std::vector<float>& v, std::size_t from, std::size_t to) {
  float m = 0.0f;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) m = std::max(m, std::fabs(v[i] - v[i - 1]));
  return m;
}

TEST(HRTFIIR, SizesFollowTheSet) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  HRTFIIR filter(set, Horizontal(0.0f), kBlock, 0, 1.0f);
  EXPECT_EQ(filter.filterLength, 16);
  EXPECT_EQ(filter.delaySpan, 476);
  EXPECT_EQ(filter.workLength, 527);
  EXPECT_EQ(filter.outputRing.size, 1024);
  EXPECT_EQ(filter.delayRing.size, 1024);
}

TEST(HRTFIIR, RightSourceIsLouderAndEarlierInTheRightEar) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  HRTFIIR left(set, Horizontal(kHalfPi), kBlock, 0, 1.0f);
  HRTFIIR right(set, Horizontal(kHalfPi), kBlock, 1, 1.0f);
  std::vector<float> impulse(2 * kBlock, 0.0f);
  impulse[100] = 1.0f;
  const auto l = RunBlocks(left, impulse, kBlock);
  const auto r = RunBlocks(right, impulse, kBlock);
  EXPECT_GT(Energy(r), 10.0 * Energy(l));
  EXPECT_EQ(FirstAbove(r, 1e-6f), 100);       // no latency in the near ear
  EXPECT_EQ(FirstAbove(l, 1e-6f), 100 + 32);  // the far ear waits
}

TEST(HRTFIIR, FirstBlockNeitherCrossFadesNorGlides) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  const Vec3 dir = SphericalToCartesian(1.1f, 2.0f);
  const int count = 200;
  std::vector<float> in = Sine(count, 700.0f);
  for (int ear : {0, 1}) {
    for (float distance : {1.0f, 0.3f}) {
      HRTFIIR filter(set, dir, kBlock, ear, distance);
      std::vector<float> out(count);
      float* pi = in.data();
      float* po = out.data();
      filter.Process(pi, po, count);

      // Expected: the input delayed by the ear's delay, convolved with the
      // kernel of the start direction and distance.
      const int index = set.FindNearest(dir);
      const int delay = static_cast<int>(set.InterauralDelay(index, ear));
      std::vector<float> shifted(count, 0.0f);
      for (int i = delay; i < count; ++i) shifted[i] = in[i - delay];
      std::vector<float> expected(count + 15);
      set.Convolve(index, distance, ear, count, shifted.data(), expected.data());
      for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], expected[i]) << ear << " " << i;
    }
  }
}

TEST(HRTFIIR, InPlaceProcessingAndAnyBlockSplitGiveTheSameSteadyOutput) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  const Vec3 dir = Horizontal(-0.8f);
  std::vector<float> in = Sine(3000, 1234.0f);
  HRTFIIR whole(set, dir, kBlock, 1, 1.0f);
  const auto reference = RunBlocks(whole, in, kBlock);

  for (int block : {1, 7, 64, 511}) {
    HRTFIIR split(set, dir, kBlock, 1, 1.0f);
    const auto out = RunBlocks(split, in, block);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], reference[i], 1e-6f) << block << " " << i;
  }
  HRTFIIR inPlace(set, dir, kBlock, 1, 1.0f);
  std::vector<float> buffer = in;
  for (std::size_t start = 0; start < buffer.size(); start += kBlock) {
    const int count = static_cast<int>(std::min<std::size_t>(kBlock, buffer.size() - start));
    float* p = buffer.data() + start;
    inPlace.Process(p, p, count);
  }
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(buffer[i], reference[i]) << i;
}

TEST(HRTFIIR, ChangesCrossFadeWithinOneBlockWithoutAClick) {
  // A move from the left to the right side, a distance step, and a listener
  // rotation each settle within the block after the change: from then on the
  // output equals a filter that was always in the new state.
  struct Case {
    const char* name;
    Vec3 to;
    float distanceTo;
    float yawTo;
  };
  const Case cases[] = {{"direction", Horizontal(1.2f), 1.0f, 0.0f},
                        {"distance", Horizontal(-1.2f), 0.4f, 0.0f},
                        {"rotation", Horizontal(-1.2f), 1.0f, 2.4f}};
  const std::vector<float> in = Sine(6 * kBlock, 300.0f);
  for (const Case& c : cases) {
    for (int ear : {0, 1}) {
      HRTFSet set(kBlock, 48000, 0, 1.0f);
      HRTFIIR moving(set, Horizontal(-1.2f), kBlock, ear, 1.0f);
      std::vector<float> out(in.size());
      for (int b = 0; b < 6; ++b) {
        if (b == 3) {
          moving.SetDirection(c.to);
          moving.SetDistance(c.distanceTo);
          set.SetRotation(0.0f, 0.0f, c.yawTo);
        }
        float* pi = const_cast<float*>(in.data()) + b * kBlock;
        float* po = out.data() + b * kBlock;
        moving.Process(pi, po, kBlock);
      }
      HRTFIIR settled(set, c.to, kBlock, ear, c.distanceTo);  // already rotated set
      const auto target = RunBlocks(settled, in, kBlock);
      for (int i = 4 * kBlock + 15; i < 6 * kBlock; ++i) ASSERT_EQ(out[i], target[i]) << c.name << " ear " << ear;

      // No click: the largest sample-to-sample step while changing stays
      // within that of the louder steady state (plus a little for the glide).
      const float steady = std::max(MaxStep(out, kBlock, 3 * kBlock), MaxStep(target, 4 * kBlock, 6 * kBlock));
      EXPECT_LE(MaxStep(out, 3 * kBlock - 1, 4 * kBlock + 1), 1.15f * steady) << c.name << " ear " << ear;
    }
  }
}

TEST(HRTFIIR, DelayGlidesToTheNewScale) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  HRTFIIR far(set, Horizontal(kHalfPi), kBlock, 0, 1.0f);
  std::vector<float> silence(kBlock, 0.0f);
  RunBlocks(far, silence, kBlock);
  EXPECT_EQ(far.delay, 32);
  set.SetDelayScale(10.0f);
  RunBlocks(far, silence, kBlock);
  EXPECT_EQ(far.previousDelay, 326);
  set.SetDelayScale(0.0f);
  RunBlocks(far, silence, kBlock);
  EXPECT_EQ(far.delay, 0);

  // After the glide the delay is exact: an impulse arrives 0 samples late.
  std::vector<float> impulse(kBlock, 0.0f);
  impulse[10] = 1.0f;
  EXPECT_EQ(FirstAbove(RunBlocks(far, impulse, kBlock), 1e-6f), 10);
}

TEST(HRTFIIR, PanModeIsTheDelayedInputTimesTheGain) {
  HRTFSet set(kBlock, 48000, 1, 1.0f);
  const Vec3 dir = Horizontal(kHalfPi);
  HRTFIIR far(set, dir, kBlock, 0, 1.0f);
  std::vector<float> impulse(2 * kBlock, 0.0f);
  impulse[kBlock - 40] = 1.0f;  // the delayed impulse crosses the block edge
  const auto out = RunBlocks(far, impulse, kBlock);
  const float gain = set.FarGain(0).Record(set.FindNearest(dir))[0];
  for (int i = 0; i < 2 * kBlock; ++i) ASSERT_EQ(out[i], i == kBlock - 40 + 32 ? gain : 0.0f) << i;
}

// A switch from the filters to Pan mode mid-stream: the filters' tail plays
// out once and then the output is silent for silent input (nothing of the
// last filtered block is added again).
TEST(HRTFIIR, SwitchToPanModeLeavesNoStaleTail) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  HRTFIIR filter(set, Horizontal(kHalfPi), kBlock, 0, 1.0f);
  RunBlocks(filter, Sine(kBlock, 3000.0f), kBlock);
  set.SetMode(RenderMode::Pan);
  const auto out = RunBlocks(filter, std::vector<float>(4 * kBlock, 0.0f), kBlock);
  EXPECT_GT(Energy(std::vector<float>(out.begin(), out.begin() + kBlock)), 0.0);  // the tail
  EXPECT_EQ(Energy(std::vector<float>(out.begin() + 2 * kBlock, out.end())), 0.0);
}

TEST(HRTFIIR, ResetSilencesTails) {
  HRTFSet set(kBlock, 48000, 0, 10.0f);
  HRTFIIR filter(set, Horizontal(kHalfPi), kBlock, 0, 0.0f);  // longest delay, loudest kernel
  RunBlocks(filter, Sine(kBlock, 5000.0f), kBlock);
  filter.Reset();
  const auto out = RunBlocks(filter, std::vector<float>(3 * kBlock, 0.0f), 100);
  EXPECT_EQ(Energy(out), 0.0);
  EXPECT_EQ(filter.delay, 326);  // settings survive
}

}  // namespace
}  // namespace ovra
