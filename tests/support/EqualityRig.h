#pragma once
// What the format-equality tests share: the input both sides hear, the
// parameter changes both get at the same frames, the VST 2.4 module's
// reference render (VST 2.4 has no events: each block is cut at the changes
// it holds and the change is set between the pieces), and the comparison
// sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "VstHost.h"
#include "plugin/Parameters.h"
#include "support/Noise.h"

namespace ovra::test {

// A change at a frame, as a normalised value with an exact plain twin.
struct TimedChange {
  int frame;
  int param;
  float normalized;
};

// Gain (-10 dB), mix, an azimuth and a mute: at a block's start, inside a
// block, one frame after a start, and at a start again.
inline std::vector<TimedChange> EqualityChanges(int block) {
  return {{block * 3, kGain, 0.625f},
          {block * 5 + block / 2, kMixPercent, 0.75f},
          {block * 9 + 1, SourceParamIndex(1, kSourceAzimuth), 0.25f},
          {block * 11, SourceParamIndex(3, kSourceMute), 0.0f}};
}

// The changes that fall in the block [from, from + count).
inline std::vector<TimedChange> ChangesIn(const std::vector<TimedChange>& changes, int from, int count) {
  std::vector<TimedChange> in;
  for (const TimedChange& ch : changes) {
    if (ch.frame >= from && ch.frame < from + count) in.push_back(ch);
  }
  return in;
}

// Stereo audio in both precisions; a render fills the one it runs in.
struct Take {
  explicit Take(int frames)
      : frames(frames),
        l(static_cast<size_t>(frames)),
        r(static_cast<size_t>(frames)),
        lf(static_cast<size_t>(frames)),
        rf(static_cast<size_t>(frames)) {}
  int frames;
  std::vector<double> l, r;
  std::vector<float> lf, rf;
};

// Burst noise, left and right, in both precisions.
inline Take EqualityInput(int frames) {
  Take in(frames);
  in.l = BurstNoise(frames, 1);
  in.r = BurstNoise(frames, 2);
  in.lf.assign(in.l.begin(), in.l.end());
  in.rf.assign(in.r.begin(), in.r.end());
  return in;
}

// `in` through `vst` (set up and resumed) in blocks of `block`, each cut at
// the changes it holds.
inline Take RenderCutAtChanges(VstHost& vst, Take& in, const std::vector<TimedChange>& changes, int block, bool wide) {
  Take out(in.frames);
  for (int done = 0; done < in.frames; done += block) {
    const int n = std::min(block, in.frames - done);
    std::vector<int> cuts = {done};
    const std::vector<TimedChange> here = ChangesIn(changes, done, n);
    for (const TimedChange& ch : here) {
      if (ch.frame > cuts.back()) cuts.push_back(ch.frame);
    }
    cuts.push_back(done + n);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      for (const TimedChange& ch : here) {
        if (ch.frame == cuts[k]) vst.SetParameter(ch.param, ch.normalized);
      }
      const int from = cuts[k];
      const int count = cuts[k + 1] - from;
      if (count == 0) continue;
      if (wide) {
        double* i[2] = {in.l.data() + from, in.r.data() + from};
        double* o[2] = {out.l.data() + from, out.r.data() + from};
        vst.ProcessDouble(i, o, count);
      } else {
        float* i[2] = {in.lf.data() + from, in.rf.data() + from};
        float* o[2] = {out.lf.data() + from, out.rf.data() + from};
        vst.ProcessFloat(i, o, count);
      }
    }
  }
  return out;
}

// Every frame of `got` equals `expected`, and the two are sound, not silence.
inline void ExpectSameTake(const Take& expected, const Take& got, bool wide) {
  double energy = 0.0;
  for (size_t k = 0; k < static_cast<size_t>(expected.frames); ++k) {
    if (wide) {
      ASSERT_EQ(got.l[k], expected.l[k]) << "frame " << k;
      ASSERT_EQ(got.r[k], expected.r[k]) << "frame " << k;
      energy += expected.l[k] * expected.l[k];
    } else {
      ASSERT_EQ(got.lf[k], expected.lf[k]) << "frame " << k;
      ASSERT_EQ(got.rf[k], expected.rf[k]) << "frame " << k;
      energy += static_cast<double>(expected.lf[k]) * expected.lf[k];
    }
  }
  EXPECT_GT(energy, 1e-3);
}

}  // namespace ovra::test
