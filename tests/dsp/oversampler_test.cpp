#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/LinearConvolution.h"
#include "dsp/Oversampler.h"
#include "support/Noise.h"

namespace ovra {
namespace {

// Runs in through Upsample and Downsample in blocks of the given sizes
// (cycled), scaling the result by L as the owner does. Also returns the
// high-rate stream.
std::vector<float> RoundTrip(Oversampler& os, const std::vector<float>& in, const std::vector<int>& blocks,
                             std::vector<float>* high = nullptr) {
  const int L = os.factor;
  std::vector<float> out(in.size());
  std::vector<float> work(static_cast<size_t>(os.blockSize * L));
  if (high) high->assign(in.size() * L, 0.0f);
  size_t pos = 0;
  for (size_t b = 0; pos < in.size(); ++b) {
    const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(in.size() - pos));
    os.Upsample(in.data() + pos, work.data(), n);
    if (high) std::copy(work.begin(), work.begin() + n * L, high->begin() + pos * L);
    os.Downsample(work.data(), out.data() + pos, n * L);
    for (int i = 0; i < n; ++i) out[pos + i] *= static_cast<float>(L);
    pos += n;
  }
  return out;
}

// An impulse comes back as a pulse of unit area centred 50/L host-rate
// samples later (25 + 25 high-rate samples of filter delay). The blocks of 16
// make the pulse cross block boundaries. Area: the prototype's taps sum to 1
// within 4e-4 per pass. At L = 1 the prototype is a unit impulse.
TEST(Oversampler, ImpulseLandsWithUnitAreaAtFiftyOverL) {
  for (int L = 1; L <= 4; ++L) {
    Oversampler os(L, 16);
    ASSERT_EQ(os.phaseLength, 50 / L + 1);
    std::vector<float> impulse(96, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> out = RoundTrip(os, impulse, {16});
    double area = 0.0, moment = 0.0;
    for (size_t n = 0; n < out.size(); ++n) {
      area += out[n];
      moment += n * static_cast<double>(out[n]);
    }
    EXPECT_NEAR(area, 1.0, 1e-3) << "L " << L;
    EXPECT_NEAR(moment / area, 50.0 / L, 1e-3) << "L " << L;
    if (L == 1) {
      EXPECT_NEAR(out[50], 1.0f, 1e-6f);
    }
    if (L == 2) {
      EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 25);
    }
  }
}

// A constant settles to 1/L per high-rate sample after Upsample (each phase
// sums to about 1/L) and back to 1 after Downsample and the make-up by L.
TEST(Oversampler, ConstantSettlesToItsLevel) {
  for (int L = 1; L <= 4; ++L) {
    Oversampler os(L, 64);
    std::vector<float> high;
    const std::vector<float> out = RoundTrip(os, std::vector<float>(256, 1.0f), {64}, &high);
    for (size_t i = 128 * L; i < high.size(); ++i) ASSERT_NEAR(high[i], 1.0f / L, 1e-3f) << "L " << L;
    for (size_t i = 128; i < out.size(); ++i) ASSERT_NEAR(out[i], 1.0f, 1e-3f) << "L " << L;
  }
}

// Blocks of varying size give the stream of one long block. Splitting a
// block splits each convolution sum into two partial sums added in the ring,
// so the streams agree to float rounding (1e-5 on unit-level noise), not bit
// for bit.
TEST(Oversampler, BlockSizesDoNotChangeTheStream) {
  const std::vector<float> in = test::UniformNoise(2048, 11);
  for (int L = 1; L <= 4; ++L) {
    Oversampler whole(L, 512), pieces(L, 512);
    std::vector<float> highWhole, highPieces;
    const std::vector<float> a = RoundTrip(whole, in, {512}, &highWhole);
    const std::vector<float> b = RoundTrip(pieces, in, {1, 2, 3, 7, 16, 31, 64, 511, 5, 512}, &highPieces);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << "L " << L << " i " << i;
    for (size_t i = 0; i < highWhole.size(); ++i) ASSERT_NEAR(highWhole[i], highPieces[i], 1e-5f);
  }
}

// After Reset, silence in gives exact silence out, both rates.
TEST(Oversampler, SilenceAfterReset) {
  for (int L = 1; L <= 4; ++L) {
    Oversampler os(L, 64);
    RoundTrip(os, test::UniformNoise(200, 12), {37});
    os.Reset();
    std::vector<float> high;
    const std::vector<float> out = RoundTrip(os, std::vector<float>(200, 0.0f), {64}, &high);
    for (float s : out) ASSERT_EQ(s, 0.0f) << "L " << L;
    for (float s : high) ASSERT_EQ(s, 0.0f) << "L " << L;
  }
}

// The oversampler written out plainly: one phase at a time, every ring
// sample touched one by one, the same additions in the same order (ring
// value first, then phase 0, 1, …). Its rings have the sizes of the real
// object's, so both wrap at the same samples.
class PlainOversampler {
 public:
  explicit PlainOversampler(const Oversampler& model)
      : L(model.factor),
        taps(model.phaseLength),
        up(static_cast<size_t>(model.upRing.size), 0.0f),
        downIn(static_cast<size_t>(model.downInRing.size), 0.0f),
        downOut(static_cast<size_t>(model.downOutRing.size), 0.0f) {
    for (int p = 0; p < L; ++p) phases[p].assign(model.phases[p].data(), model.phases[p].data() + taps);
  }

  void Upsample(const float* in, float* out, int count) {
    if (count <= 0) return;
    const int mask = static_cast<int>(up.size()) - 1;
    std::vector<float> conv(static_cast<size_t>(count + taps - 1));
    for (int p = 0; p < L; ++p) {
      ConvolveReference(in, count, phases[p].data(), taps, conv.data());
      for (size_t k = 0; k < conv.size(); ++k) {
        float& r = up[static_cast<size_t>((upWrite + p + static_cast<int>(k) * L) & mask)];
        r = r + conv[k];
      }
    }
    for (int k = 0; k < count * L; ++k) {
      float& r = up[static_cast<size_t>((upWrite + k) & mask)];
      out[k] = r;
      r = 0.0f;
    }
    upWrite = (upWrite + count * L) & mask;
  }

  void Downsample(const float* in, float* out, int count) {
    const int m = count / L;
    if (m <= 0) return;
    const int inMask = static_cast<int>(downIn.size()) - 1;
    const int outMask = static_cast<int>(downOut.size()) - 1;
    const int i0 = downInWrite;
    for (int k = 0; k < count; ++k) downIn[static_cast<size_t>((i0 + k) & inMask)] = in[k];
    downInWrite = (i0 + count) & inMask;
    std::vector<float> gathered(static_cast<size_t>(m));
    std::vector<float> conv(static_cast<size_t>(m + taps - 1));
    for (int p = 0; p < L; ++p) {
      for (int k = 0; k < m; ++k)
        gathered[static_cast<size_t>(k)] = downIn[static_cast<size_t>((i0 - p + k * L) & inMask)];
      ConvolveReference(gathered.data(), m, phases[p].data(), taps, conv.data());
      for (size_t k = 0; k < conv.size(); ++k) {
        float& r = downOut[static_cast<size_t>((downOutWrite + static_cast<int>(k)) & outMask)];
        r = r + conv[k];
      }
    }
    for (int k = 0; k < m; ++k) {
      float& r = downOut[static_cast<size_t>((downOutWrite + k) & outMask)];
      out[k] = r;
      r = 0.0f;
    }
    downOutWrite = (downOutWrite + m) & outMask;
  }

 private:
  int L;
  int taps;
  std::vector<float> phases[4];
  std::vector<float> up, downIn, downOut;
  int upWrite = 0, downInWrite = 0, downOutWrite = 0;
};

// The shuffles (interleaving the phases, gathering them back apart) and the
// four-sample ring updates against the plain loops, bit for bit, with block
// counts that leave every remainder and land the groups of four across the
// ends of the rings. The small block size makes the rings wrap every few
// blocks.
TEST(Oversampler, MatchesThePlainLoopsAtAwkwardCounts) {
  std::vector<int> counts;
  for (int n = 0; n <= 16; ++n) counts.push_back(n);
  counts.push_back(31);
  counts.push_back(64);
  counts.push_back(511);
  const std::vector<float> source = test::UniformNoise(4096, 13);
  for (const int blockSize : {16, 64, 512}) {
    for (int L = 1; L <= 4; ++L) {
      Oversampler os(L, blockSize);
      PlainOversampler plain(os);
      std::vector<float> high(static_cast<size_t>(blockSize * L)), plainHigh(high.size());
      std::vector<float> out(static_cast<size_t>(blockSize)), plainOut(out.size());
      size_t pos = 0;
      // Three passes over the counts, each shifted by one, so that every
      // count meets the rings at several positions.
      for (int pass = 0; pass < 3; ++pass) {
        for (size_t c = 0; c < counts.size(); ++c) {
          const int n = std::min(counts[(c + static_cast<size_t>(pass)) % counts.size()], blockSize);
          if (pos + static_cast<size_t>(n) > source.size()) pos = 0;
          os.Upsample(source.data() + pos, high.data(), n);
          plain.Upsample(source.data() + pos, plainHigh.data(), n);
          for (int k = 0; k < n * L; ++k) {
            ASSERT_EQ(high[static_cast<size_t>(k)], plainHigh[static_cast<size_t>(k)])
                << "up, block " << blockSize << " L " << L << " count " << n << " k " << k;
          }
          os.Downsample(high.data(), out.data(), n * L);
          plain.Downsample(plainHigh.data(), plainOut.data(), n * L);
          for (int k = 0; k < n; ++k) {
            ASSERT_EQ(out[static_cast<size_t>(k)], plainOut[static_cast<size_t>(k)])
                << "down, block " << blockSize << " L " << L << " count " << n << " k " << k;
          }
          pos += static_cast<size_t>(n);
        }
      }
    }
  }
}

// Gathering every phase at once (L = 2 and 4) picks the same history samples
// as gathering each phase on its own, from every start in the ring (so every
// place its end can fall) and for counts around the vector width.
TEST(Oversampler, GatheringAllPhasesEqualsGatheringEach) {
  for (const int L : {2, 4}) {
    Oversampler os(L, 64);
    const int size = os.downInRing.mask + 1;
    for (int i = 0; i < size; ++i) os.downInRing.data[i] = static_cast<float>(i) + 0.5f;
    std::vector<float> each(static_cast<size_t>(os.blockSize));
    for (int i0 = 0; i0 < size; ++i0) {
      for (const int m : {1, 3, 4, 5, 8, 13, 63, 64}) {
        ASSERT_TRUE(os.GatherPhases(i0, m));
        for (int p = 0; p < L; ++p) {
          os.Gather(i0 - p, m, each.data());
          for (int k = 0; k < m; ++k) {
            ASSERT_EQ(os.gathered[p * os.blockSize + k], each[k]) << "L " << L << " i0 " << i0 << " m " << m;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ovra
