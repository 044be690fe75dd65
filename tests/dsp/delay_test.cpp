#include <gtest/gtest.h>

#include <vector>

#include "dsp/IIRFilterDelay.h"

namespace ovra {
namespace {

std::vector<float> Signal(int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37) % 101) - 50.0f;
  return v;
}

// Runs `d` over `in` in blocks of the given sizes (cycled).
std::vector<float> RunBlocks(IIRFilter& d, const std::vector<float>& in, const std::vector<int>& blocks) {
  std::vector<float> out(in.size());
  int at = 0, b = 0;
  const int total = static_cast<int>(in.size());
  while (at < total) {
    const int count = std::min(blocks[b++ % blocks.size()], total - at);
    float* pi = const_cast<float*>(in.data()) + at;
    float* po = out.data() + at;
    d.Process(pi, po, count);
    at += count;
  }
  return out;
}

TEST(IIRFilterDelay, ReturnsTheInputDelaySamplesLateAcrossBlocks) {
  const auto in = Signal(700);
  for (int delay : {0, 1, 5, 16, 17, 100}) {
    IIRFilterDelay d(delay, 100, 16);
    const auto out = RunBlocks(d, in, {16, 3, 1, 16, 7});
    for (int n = 0; n < 700; ++n) {
      ASSERT_EQ(out[n], n >= delay ? in[n - delay] : 0.0f) << "delay " << delay << " n " << n;
    }
  }
}

TEST(IIRFilterDelay, CoefficientsDescribeTheSameDelay) {
  IIRFilterDelay d(7, 12, 8);
  EXPECT_EQ(d.feedforwardCount, 12 + 8 + 1);
  EXPECT_EQ(d.feedbackCount, 1);
  EXPECT_EQ(d.inputHistory.size, 21);
  EXPECT_EQ(d.outputHistory.size, 1);
  // The general recursion of the base, run on these coefficients, is the
  // same delay.
  IIRFilterDelay general(7, 12, 8);
  const auto in = Signal(200);
  const auto fast = RunBlocks(d, in, {8, 5});
  std::vector<float> slow(in.size());
  for (size_t n = 0; n < in.size(); ++n) {
    float* pi = const_cast<float*>(in.data()) + n;
    float* po = slow.data() + n;
    general.IIRFilter::Process(pi, po, 1);
  }
  EXPECT_EQ(fast, slow);
}

TEST(IIRFilterDelay, GrowingTheCapacityKeepsRunningAfterReset) {
  IIRFilterDelay d(3, 4, 8);
  const auto in = Signal(64);
  RunBlocks(d, in, {8});
  d.Configure(40, 40, 8);  // the owner's path for a delay above capacity
  d.Reset();
  const auto out = RunBlocks(d, in, {8, 2});
  for (int n = 0; n < 64; ++n) ASSERT_EQ(out[n], n >= 40 ? in[n - 40] : 0.0f) << n;
}

// SilenceOutput against Reset: after a run that filled the ring, with the
// delay set anew (shorter, longer within the capacity, or grown past it)
// just before, both must give the same samples from then on, block sizes
// varying, until long after every slot was written again.
TEST(IIRFilterDelay, SilenceOutputSoundsLikeReset) {
  struct Case {
    int delay, capacity, block, newDelay;
  };
  const Case cases[] = {
      {5, 100, 16, 5}, {60, 100, 16, 3}, {3, 100, 16, 100}, {0, 10, 8, 0},
      {40, 40, 8, 2},  {7, 12, 8, 30},   {17, 64, 16, 16},
  };
  std::vector<float> in(900);
  for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>((n * 7919) % 211) - 105.0f;
  for (const Case& c : cases) {
    IIRFilterDelay reset(c.delay, c.capacity, c.block);
    IIRFilterDelay silenced(c.delay, c.capacity, c.block);
    const std::vector<float> before(in.begin(), in.begin() + 333);
    RunBlocks(reset, before, {c.block, 3});
    RunBlocks(silenced, before, {c.block, 3});
    for (IIRFilterDelay* d : {&reset, &silenced}) {
      if (c.newDelay > d->capacity) {
        d->Configure(c.newDelay, c.newDelay, c.block);
      } else {
        d->delay = c.newDelay;
      }
    }
    reset.Reset();
    silenced.SilenceOutput();
    const auto a = RunBlocks(reset, in, {1, c.block, 5, 2});
    const auto b = RunBlocks(silenced, in, {1, c.block, 5, 2});
    for (size_t n = 0; n < in.size(); ++n) {
      ASSERT_EQ(a[n], b[n]) << "delay " << c.delay << " -> " << c.newDelay << " n " << n;
    }
  }
}

}  // namespace
}  // namespace ovra
