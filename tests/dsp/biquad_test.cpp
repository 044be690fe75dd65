/*
 * Tests IIRFilterBiquad. A table of designs checks the measured gain of each filter type at chosen
 * probe frequencies through ProcessRamped. Separate tests pin down the difference equation, the
 * coefficient glide that a non-immediate Design starts, splitting a signal into blocks, Reset, and
 * bypass for out-of-range type indices. Many checks read the public coefficients (b0 … a2), the
 * ramp start values (prev*), the signal state (x1, x2, y1, y2) and the settled flag directly.
 * Design's last argument picks between taking the new coefficients at once (true) and gliding to
 * them over the next ProcessRamped block (false).
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GainMeter.h"
#include "dsp/IIRFilterBiquad.h"
#include "support/Noise.h"

namespace ovra {
namespace {

// Sample rate for every design here, so the Nyquist frequency is 24000 Hz, which is why the
// "nyquist" rows probe at 24000.
constexpr float kRate = 48000.0f;

// One probe of a design: gain at `probeHz` must be `expectDb` (within tol),
// or below `expectDb` when `atMost` is set (response zeros).
struct ResponseCase {
  const char* name;
  BiquadType type;
  // Non-zero only in the Peak and shelf rows of the table below.
  float gainDb;
  float freq;
  float q;
  // A probe of 0 measures the DC gain.
  double probeHz;
  double expectDb;
  double tolDb;
  // When set, expectDb is a strict upper bound and tolDb is not used; rows probing a response zero
  // use it with -80 dB, or -50 dB for the notch centre.
  bool atMost;
};

class BiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(BiquadResponse, MeasuredGainMatchesDesign) {
  const ResponseCase& c = GetParam();
  IIRFilterBiquad f;
  // The design is immediate, so the measurement never sees a glide from the zeroed initial
  // coefficients.
  f.Design(c.type, c.gainDb, c.freq, kRate, c.q, true);
  // The lambda adapts ProcessRamped to the (in, out, n) callback that MeasureGainDb takes; f is
  // captured by reference, so its state carries over from call to call.
  const double db =
      test::MeasureGainDb([&](float* in, float* out, int n) { f.ProcessRamped(in, out, n); }, c.probeHz, kRate);
  if (c.atMost) {
    EXPECT_LT(db, c.expectDb) << c.name;
  } else {
    EXPECT_NEAR(db, c.expectDb, c.tolDb) << c.name;
  }
}

// 1/sqrt(2) rounded to float, the Butterworth Q, which puts the low- and high-pass corners at half
// power.
constexpr float kButterQ = 0.70710677f;
constexpr double kHalfPower = -3.0103;  // 20 log10(1/sqrt 2)

// Peak rows expect the design gain at the centre. Shelf rows expect half the shelf gain in dB at
// the corner, so 6 gives 3 and -6 gives -3, and the full gain at the shelved end. All-pass rows
// expect 0 dB at every probe. Shelves designed at 0 dB must stay flat to within 1e-4 dB.
INSTANTIATE_TEST_SUITE_P(
    Designs, BiquadResponse,
    ::testing::Values(
        ResponseCase{"lowpass dc", BiquadType::LowPass, 0, 1000, kButterQ, 0, 0, 1e-3, false},
        ResponseCase{"lowpass corner", BiquadType::LowPass, 0, 1000, kButterQ, 1000, kHalfPower, 0.01, false},
        ResponseCase{"lowpass nyquist", BiquadType::LowPass, 0, 1000, kButterQ, 24000, -80, 0, true},
        ResponseCase{"highpass dc", BiquadType::HighPass, 0, 1000, kButterQ, 0, -80, 0, true},
        ResponseCase{"highpass corner", BiquadType::HighPass, 0, 1000, kButterQ, 1000, kHalfPower, 0.01, false},
        ResponseCase{"highpass nyquist", BiquadType::HighPass, 0, 1000, kButterQ, 24000, 0, 1e-3, false},
        ResponseCase{"bandpass centre", BiquadType::BandPass, 0, 2000, 2.0f, 2000, 0, 0.01, false},
        ResponseCase{"bandpass dc", BiquadType::BandPass, 0, 2000, 2.0f, 0, -80, 0, true},
        ResponseCase{"bandpass nyquist", BiquadType::BandPass, 0, 2000, 2.0f, 24000, -80, 0, true},
        ResponseCase{"notch centre", BiquadType::Notch, 0, 3000, 1.0f, 3000, -50, 0, true},
        ResponseCase{"notch dc", BiquadType::Notch, 0, 3000, 1.0f, 0, 0, 1e-3, false},
        ResponseCase{"notch nyquist", BiquadType::Notch, 0, 3000, 1.0f, 24000, 0, 1e-3, false},
        ResponseCase{"allpass dc", BiquadType::AllPass, 0, 1500, 0.7f, 0, 0, 1e-3, false},
        ResponseCase{"allpass corner", BiquadType::AllPass, 0, 1500, 0.7f, 1500, 0, 1e-3, false},
        ResponseCase{"allpass high", BiquadType::AllPass, 0, 1500, 0.7f, 7000, 0, 1e-3, false},
        ResponseCase{"peak +6 centre", BiquadType::Peak, 6, 2000, 1.0f, 2000, 6, 0.01, false},
        ResponseCase{"peak -9 centre", BiquadType::Peak, -9, 500, 2.0f, 500, -9, 0.01, false},
        ResponseCase{"peak dc", BiquadType::Peak, 6, 2000, 1.0f, 0, 0, 1e-3, false},
        ResponseCase{"peak nyquist", BiquadType::Peak, 6, 2000, 1.0f, 24000, 0, 1e-3, false},
        ResponseCase{"lowshelf dc", BiquadType::LowShelf, 6, 500, kButterQ, 0, 6, 1e-3, false},
        ResponseCase{"lowshelf corner", BiquadType::LowShelf, 6, 500, kButterQ, 500, 3, 0.01, false},
        ResponseCase{"lowshelf nyquist", BiquadType::LowShelf, 6, 500, kButterQ, 24000, 0, 1e-3, false},
        ResponseCase{"highshelf dc", BiquadType::HighShelf, -6, 4000, kButterQ, 0, 0, 1e-3, false},
        ResponseCase{"highshelf corner", BiquadType::HighShelf, -6, 4000, kButterQ, 4000, -3, 0.01, false},
        ResponseCase{"highshelf nyquist", BiquadType::HighShelf, -6, 4000, kButterQ, 24000, -6, 1e-3, false},
        ResponseCase{"lowshelf 0 dB low", BiquadType::LowShelf, 0, 500, kButterQ, 100, 0, 1e-4, false},
        ResponseCase{"lowshelf 0 dB corner", BiquadType::LowShelf, 0, 500, kButterQ, 500, 0, 1e-4, false},
        ResponseCase{"lowshelf 0 dB high", BiquadType::LowShelf, 0, 500, kButterQ, 15000, 0, 1e-4, false},
        ResponseCase{"highshelf 0 dB low", BiquadType::HighShelf, 0, 4000, 2.0f, 100, 0, 1e-4, false},
        ResponseCase{"highshelf 0 dB corner", BiquadType::HighShelf, 0, 4000, 2.0f, 4000, 0, 1e-4, false},
        ResponseCase{"highshelf 0 dB nyquist", BiquadType::HighShelf, 0, 4000, 2.0f, 24000, 0, 1e-4, false}),
    [](const auto& caseInfo) {
      // Test parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_'; "peak +6 centre" becomes "peak__6_centre".
      std::string s = caseInfo.param.name;
      for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return s;
    });

// A filter that was never designed outputs zeros. out starts at 1.0, so any sample left unwritten
// would fail the check.
TEST(IIRFilterBiquad, UndesignedOutputsSilence) {
  IIRFilterBiquad f;
  std::vector<float> in = test::Noise(64), out(64, 1.0f);
  f.ProcessRamped(in.data(), out.data(), 64);
  for (float s : out) EXPECT_EQ(s, 0.0f);
}

TEST(IIRFilterBiquad, IndicesNameTheirTypes) {
  const BiquadType listed[] = {BiquadType::LowPass, BiquadType::HighPass, BiquadType::BandPass, BiquadType::Notch,
                               BiquadType::AllPass, BiquadType::Peak,     BiquadType::LowShelf, BiquadType::HighShelf};
  // BiquadTypeFromIndex is one-based: index 1 gives LowPass and index 8 gives HighShelf, in the
  // order of listed.
  for (int index = 1; index <= 8; ++index) EXPECT_EQ(BiquadTypeFromIndex(index), listed[index - 1]) << index;
}

// Indices outside 1..8 yield a type whose design passes input through bit for bit, even when a 12
// dB gain and a Q of 0.5 are requested.
TEST(IIRFilterBiquad, IndicesOutsideTheListBypass) {
  for (int index : {0, 9, -1, 100}) {
    IIRFilterBiquad f;
    f.Design(BiquadTypeFromIndex(index), 12.0f, 1000.0f, kRate, 0.5f, true);
    std::vector<float> in = test::Noise(67, 3), out(67);
    float* pi = in.data();
    float* po = out.data();
    f.Process(pi, po, 67);
    for (int n = 0; n < 67; ++n) ASSERT_EQ(out[n], in[n]) << "index " << index << " n " << n;
  }
}

TEST(IIRFilterBiquad, LowPassImpulseIsTheRecursionFromTheFirstSample) {
  IIRFilterBiquad f;
  f.Design(BiquadType::LowPass, 0.0f, 1000.0f, kRate, kButterQ, true);
  std::vector<float> in(32, 0.0f), out(32);
  in[0] = 1.0f;
  f.ProcessRamped(in.data(), out.data(), 32);
  // h[n] for a unit impulse, written out from the difference equation.
  double h1 = 0, h2 = 0;
  for (int n = 0; n < 32; ++n) {
    const double x = n == 0 ? 1 : 0, xm1 = n == 1 ? 1 : 0, xm2 = n == 2 ? 1 : 0;
    // Difference equation with a0 normalised to 1, evaluated in double and compared against the
    // float output to within 1e-6.
    const double h = f.b0 * x + f.b1 * xm1 + f.b2 * xm2 - f.a1 * h1 - f.a2 * h2;
    EXPECT_NEAR(out[n], h, 1e-6) << n;
    h2 = h1;
    h1 = h;
  }
  // With zeroed state, the first output of a unit impulse is exactly b0.
  EXPECT_EQ(out[0], f.b0);
  // The designed section has unity gain at DC: sum of b over sum of a.
  EXPECT_NEAR((f.b0 + f.b1 + f.b2) / (1.0f + f.a1 + f.a2), 1.0f, 1e-4f);
}

// A non-immediate design glides: the first block starts exactly on the old
// coefficients and ends one increment short of the new ones; the next block
// runs on the new ones throughout.
TEST(IIRFilterBiquad, RampStartsOnOldCoefficientsAndEndsOneStepShort) {
  constexpr int kCount = 64;
  IIRFilterBiquad f;
  f.Design(BiquadType::Peak, 6.0f, 800.0f, kRate, 1.0f, true);
  const float old[5] = {f.b0, f.b1, f.b2, f.a1, f.a2};
  // Design with false leaves the old coefficients in prev* and marks the filter unsettled, so the
  // next ProcessRamped block glides.
  f.Design(BiquadType::HighShelf, -8.0f, 5000.0f, kRate, 0.8f, false);
  const float target[5] = {f.b0, f.b1, f.b2, f.a1, f.a2};
  ASSERT_FALSE(f.settled);

  // An impulse at the last sample after silence reads that sample's b0
  // directly; the first sample's b0 is read from the block below.
  std::vector<float> out(kCount);
  // A second filter with the same design history. Its input is silent until the last sample, so
  // its last output equals that sample's b0 times 1.
  IIRFilterBiquad probe;
  probe.Design(BiquadType::Peak, 6.0f, 800.0f, kRate, 1.0f, true);
  probe.Design(BiquadType::HighShelf, -8.0f, 5000.0f, kRate, 0.8f, false);
  std::vector<float> last(kCount, 0.0f), lastOut(kCount);
  last[kCount - 1] = 1.0f;
  probe.ProcessRamped(last.data(), lastOut.data(), kCount);
  // With 64 samples, sample 63 uses old + 63·inc while the target is old + 64·inc, so the block
  // stops one increment short.
  const float inc = (target[0] - old[0]) / kCount;
  // The ramp adds the increment once per sample; 63 float additions near
  // 1.0 may drift by a few units in the last place.
  EXPECT_NEAR(lastOut[kCount - 1], old[0] + (kCount - 1) * inc, 1e-5f);
  // The last sample stays more than half an increment away from the target, which shows the new
  // coefficients are not reached inside this block.
  EXPECT_GT(std::abs(lastOut[kCount - 1] - target[0]), 0.5f * std::abs(inc));

  // The whole block against a direct evaluation of the ramp, n * inc.
  std::vector<float> sig = test::Noise(kCount, 7);
  f.ProcessRamped(sig.data(), out.data(), kCount);
  // Sample 0 uses exactly the old b0, since the state is still zero.
  EXPECT_EQ(out[0], old[0] * sig[0]);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int n = 0; n < kCount; ++n) {
    double c[5];
    // Reference ramp computed in double as old + n·(target − old)/count, so the check needs a
    // float tolerance rather than bit equality.
    for (int k = 0; k < 5; ++k) c[k] = old[k] + n * (static_cast<double>(target[k]) - old[k]) / kCount;
    const double y = c[0] * sig[n] + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
    EXPECT_NEAR(out[n], y, 1e-5) << n;
    x2 = x1;
    x1 = sig[n];
    y2 = y1;
    y1 = y;
  }
  // Once a full ramped block has run, the filter is settled and prev* hold the new coefficients,
  // which become the start of any later glide.
  EXPECT_TRUE(f.settled);
  EXPECT_EQ(f.prevB0, target[0]);
  EXPECT_EQ(f.prevA2, target[4]);

  // Next block: identical to a twin that was designed immediately and holds
  // the same signal state.
  IIRFilterBiquad twin;
  // The twin takes the new design at once and copies f's signal state, so any glide left in f
  // would make the two outputs differ.
  twin.Design(BiquadType::HighShelf, -8.0f, 5000.0f, kRate, 0.8f, true);
  twin.x1 = f.x1;
  twin.x2 = f.x2;
  twin.y1 = f.y1;
  twin.y2 = f.y2;
  std::vector<float> sig2 = test::Noise(kCount, 8), a(kCount), b(kCount);
  f.ProcessRamped(sig2.data(), a.data(), kCount);
  twin.ProcessRamped(sig2.data(), b.data(), kCount);
  EXPECT_EQ(a, b);
}

// The ramp is evaluated exactly as written: sample n uses prev + n * inc
// (never a running sum of increments) in the recursion form of Process,
// which for low- and high-pass shares b0 between x[n] and x[n - 2].
struct RampCase {
  const char* name;
  BiquadType fromType;
  float fromHz;
  BiquadType toType;
  float toHz;
  float gainDb;
  // Block length for both the warm-up block and the ramped block. The values 509 and 333 are not
  // powers of two, so the float step 1/count is inexact.
  int count;
};

class BiquadRampExact : public ::testing::TestWithParam<RampCase> {};

// The ramp is rebuilt with the same float operations as the filter: inc = (new − prev)·(1/count),
// then k = prev + n·inc. ASSERT_EQ makes any change in operation order fail.
TEST_P(BiquadRampExact, EverySampleUsesPrevPlusNTimesIncrement) {
  const RampCase& c = GetParam();
  IIRFilterBiquad f;
  f.Design(c.fromType, c.gainDb, c.fromHz, kRate, kButterQ, true);
  // Some signal state from the old design first.
  std::vector<float> warm = test::Noise(c.count, 21), warmOut(c.count);
  f.ProcessRamped(warm.data(), warmOut.data(), c.count);
  // After a settled block, prev* are the values the next glide starts from.
  const float p[5] = {f.prevB0, f.prevB1, f.prevB2, f.prevA1, f.prevA2};
  float sx1 = f.x1, sx2 = f.x2, sy1 = f.y1, sy2 = f.y2;
  f.Design(c.toType, c.gainDb, c.toHz, kRate, kButterQ, false);
  const float step = 1.0f / static_cast<float>(c.count);
  const float inc[5] = {(f.b0 - p[0]) * step, (f.b1 - p[1]) * step, (f.b2 - p[2]) * step, (f.a1 - p[3]) * step,
                        (f.a2 - p[4]) * step};
  // This form drops the k[2] term, so the reference must follow the same grouping as the filter to
  // round the same way.
  const bool factored = c.toType == BiquadType::LowPass || c.toType == BiquadType::HighPass;

  std::vector<float> in = test::Noise(c.count, 22), out(c.count);
  f.ProcessRamped(in.data(), out.data(), c.count);
  for (int n = 0; n < c.count; ++n) {
    const float t = static_cast<float>(n);
    float k[5];
    for (int j = 0; j < 5; ++j) k[j] = p[j] + t * inc[j];
    const float x = in[n];
    const float y = factored ? k[0] * (x + sx2) + k[1] * sx1 - k[3] * sy1 - k[4] * sy2
                             : k[0] * x + k[1] * sx1 + k[2] * sx2 - k[3] * sy1 - k[4] * sy2;
    ASSERT_EQ(out[n], y) << c.name << " sample " << n;
    sx2 = sx1;
    sx1 = x;
    sy2 = sy1;
    sy1 = y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, BiquadRampExact,
    ::testing::Values(RampCase{"LowPassDown", BiquadType::LowPass, 9000.0f, BiquadType::LowPass, 700.0f, 0.0f, 256},
                      RampCase{"HighPassUp", BiquadType::HighPass, 60.0f, BiquadType::HighPass, 3100.0f, 0.0f, 509},
                      RampCase{"PeakToShelf", BiquadType::Peak, 800.0f, BiquadType::HighShelf, 5000.0f, -8.0f, 512},
                      RampCase{"LowShelf", BiquadType::LowShelf, 300.0f, BiquadType::LowShelf, 1200.0f, 9.0f, 333}),
    [](const ::testing::TestParamInfo<RampCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Process skips the pending glide and runs on the new coefficients, matching a twin designed
// immediately. It leaves settled false, so a later ProcessRamped call would still glide.
TEST(IIRFilterBiquad, ProcessUsesNewCoefficientsAndLeavesTheRampPending) {
  IIRFilterBiquad f, twin;
  f.Design(BiquadType::LowPass, 0.0f, 500.0f, kRate, kButterQ, true);
  f.Design(BiquadType::LowPass, 0.0f, 4000.0f, kRate, kButterQ, false);
  twin.Design(BiquadType::LowPass, 0.0f, 4000.0f, kRate, kButterQ, true);
  std::vector<float> in = test::Noise(100, 5), a(100), b(100);
  float* pi = in.data();
  float* pa = a.data();
  float* pb = b.data();
  f.Process(pi, pa, 100);
  twin.Process(pi, pb, 100);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(f.settled);
}

// Reset clears the signal state but keeps the design. Silence then gives exact zeros even from a
// narrow Q 5 band-pass that would otherwise ring on.
TEST(IIRFilterBiquad, ResetSilencesButKeepsTheDesign) {
  IIRFilterBiquad f;
  f.Design(BiquadType::BandPass, 0.0f, 1000.0f, kRate, 5.0f, true);
  std::vector<float> in = test::Noise(256, 9), out(256), silence(256, 0.0f);
  f.ProcessRamped(in.data(), out.data(), 256);
  const float b0 = f.b0;
  f.Reset();
  f.ProcessRamped(silence.data(), out.data(), 256);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(f.b0, b0);
  EXPECT_TRUE(f.settled);
}

// Any way of cutting a signal into blocks, including blocks of one sample,
// gives the output of one long block: the state always holds the last two
// samples of each stream. This also covers the ramp's block of one.
TEST(IIRFilterBiquad, BlockSplitsIncludingSingleSamplesMatchOneBlock) {
  // The split {1} gives a total of 1, so the x2 and y2 checks below are skipped for it.
  const std::vector<std::vector<int>> splits = {
      {1}, {1, 1, 1, 1, 1}, {2, 1, 3, 1, 1, 4, 5, 1, 7, 8}, {3, 5, 1, 2, 6, 1, 16}, {4, 4, 1, 31}};
  // LowPass runs the factored form; Peak and HighShelf run the general one.
  for (BiquadType type : {BiquadType::LowPass, BiquadType::Peak, BiquadType::HighShelf}) {
    for (const auto& split : splits) {
      int total = 0;
      for (int c : split) total += c;
      std::vector<float> in = test::Noise(total, 11), whole(total), parts(total), ramped(total);
      IIRFilterBiquad a, b, r;
      a.Design(type, 4.0f, 2500.0f, kRate, 0.9f, true);
      b.Design(type, 4.0f, 2500.0f, kRate, 0.9f, true);
      r.Design(type, 4.0f, 2500.0f, kRate, 0.9f, true);
      float* pi = in.data();
      float* pw = whole.data();
      a.Process(pi, pw, total);
      int at = 0;
      for (int c : split) {
        float* bi = in.data() + at;
        float* bo = parts.data() + at;
        b.Process(bi, bo, c);
        // ProcessRamped on a design that is already settled must match Process bit for bit.
        r.ProcessRamped(in.data() + at, ramped.data() + at, c);
        at += c;
      }
      EXPECT_EQ(whole, parts) << "type " << static_cast<int>(type);
      EXPECT_EQ(whole, ramped) << "type " << static_cast<int>(type);
      // After any split, x1 holds the last input sample and y1 the last output.
      EXPECT_EQ(a.x1, in[total - 1]);
      EXPECT_EQ(b.x1, in[total - 1]);
      EXPECT_EQ(b.y1, parts[total - 1]);
      if (total >= 2) {
        EXPECT_EQ(b.x2, in[total - 2]);
        EXPECT_EQ(b.y2, parts[total - 2]);
      }
    }
  }
}

// One sample moves x1 into x2 and y1 into y2, then stores the new input and output in x1 and y1.
TEST(IIRFilterBiquad, SingleSampleBlockShiftsTheState) {
  IIRFilterBiquad f;
  f.Design(BiquadType::Peak, 3.0f, 1000.0f, kRate, 1.0f, true);
  f.x1 = 0.25f;
  f.x2 = -0.5f;
  f.y1 = 0.125f;
  f.y2 = 0.75f;
  float in = 0.5f, out = 0.0f;
  // Expected value in the general form, which Peak uses, built from the hand-set state.
  const float expected = f.b0 * 0.5f + f.b1 * 0.25f + f.b2 * -0.5f - f.a1 * 0.125f - f.a2 * 0.75f;
  f.ProcessRamped(&in, &out, 1);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(f.x1, 0.5f);
  EXPECT_EQ(f.x2, 0.25f);
  EXPECT_EQ(f.y1, expected);
  EXPECT_EQ(f.y2, 0.125f);
}

}  // namespace
}  // namespace ovra
