// The output runs exactly B samples behind the input whatever the host's
// block sizes, the host is told that latency, and the one-in/one-out
// configuration touches nothing but channel 0. Measured with "Mix percent" at
// 0 %, where the output is the dry input itself.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModuleFixture.h"
#include "formats/vst2/VstAbi.h"

namespace ovra {
namespace {

using test::LoadOvra;

// A ramp on the left, a different ramp on the right, so a mixed-up channel shows.
double Left(size_t t) { return 0.25 + 1e-4 * static_cast<double>(t % 5000); }
double Right(size_t t) { return -0.5 + 3e-4 * static_cast<double>(t % 3000); }

struct LagCase {
  int announced;           // block size the host announces
  std::vector<int> sizes;  // host block sizes used, cycled
  bool useDouble;
};

// Feeds `total` frames in the given block sizes; returns both output channels.
void Feed(VstHost& host, const LagCase& c, size_t total, std::vector<double>& outL, std::vector<double>& outR) {
  outL.assign(total, 0.0);
  outR.assign(total, 0.0);
  size_t pos = 0;
  for (size_t k = 0; pos < total; ++k) {
    const size_t n = std::min(static_cast<size_t>(c.sizes[k % c.sizes.size()]), total - pos);
    if (c.useDouble) {
      std::vector<double> inL(n), inR(n), oL(n), oR(n);
      for (size_t i = 0; i < n; ++i) {
        inL[i] = Left(pos + i);
        inR[i] = Right(pos + i);
      }
      double* in[2] = {inL.data(), inR.data()};
      double* out[2] = {oL.data(), oR.data()};
      host.ProcessDouble(in, out, static_cast<int>(n));
      std::copy(oL.begin(), oL.end(), outL.begin() + static_cast<long>(pos));
      std::copy(oR.begin(), oR.end(), outR.begin() + static_cast<long>(pos));
    } else {
      std::vector<float> inL(n), inR(n), oL(n), oR(n);
      for (size_t i = 0; i < n; ++i) {
        inL[i] = static_cast<float>(Left(pos + i));
        inR[i] = static_cast<float>(Right(pos + i));
      }
      float* in[2] = {inL.data(), inR.data()};
      float* out[2] = {oL.data(), oR.data()};
      host.ProcessFloat(in, out, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        outL[pos + i] = oL[i];
        outR[pos + i] = oR[i];
      }
    }
    pos += n;
  }
}

TEST(Latency, OutputIsTheInputExactlyOneBlockLater) {
  const std::vector<LagCase> cases = {
      {512, {512}, false},
      {512, {256}, false},
      {512, {37, 1, 511, 100}, false},
      {512, {512}, true},
      {256, {128, 77}, true},
      {1024, {768, 256}, false},
      {512, {1000, 3000, 5}, false},  // larger than announced:
                                      // processed in pieces
      {64, {4096}, true},
  };
  for (const LagCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "announced " << c.announced << " first size " << c.sizes[0]
                                      << (c.useDouble ? " double" : " float"));
    auto host = LoadOvra(c.announced);
    host->SetParameter(0, 0.0f);  // Mix 0 %
    const int B = c.announced;
    EXPECT_EQ(host->Effect().initialDelay, B);
    std::vector<double> outL, outR;
    const size_t total = 6 * static_cast<size_t>(B) + 4321;
    Feed(*host, c, total, outL, outR);
    // The first block crosses over from the previous mix; from the second on
    // the output is the input B samples earlier.
    for (size_t t = 2 * static_cast<size_t>(B); t < total; ++t) {
      const double l = c.useDouble ? Left(t - B) : static_cast<float>(Left(t - B));
      const double r = c.useDouble ? Right(t - B) : static_cast<float>(Right(t - B));
      ASSERT_EQ(outL[t], l) << "t=" << t;
      ASSERT_EQ(outR[t], r) << "t=" << t;
    }
    for (size_t t = 0; t < static_cast<size_t>(B); ++t) {
      ASSERT_EQ(outL[t], 0.0);
      ASSERT_EQ(outR[t], 0.0);
    }
  }
}

TEST(Latency, ReportedToTheHostAndUpdatedWhenTheBlockSizeChanges) {
  auto host = LoadOvra(512);
  EXPECT_EQ(host->Effect().initialDelay, 512);
  EXPECT_EQ(host->LatencySeenByHost(), 512);
  const int before = host->IoChangedCount();
  host->Suspend();
  host->SetBlockSize(256);
  host->Resume();
  EXPECT_EQ(host->Effect().initialDelay, 256);
  EXPECT_EQ(host->IoChangedCount(), before + 1);
  EXPECT_EQ(host->LatencySeenByHost(), 256);
  // Same size again: nothing new to tell.
  host->Suspend();
  host->SetBlockSize(256);
  host->Resume();
  EXPECT_EQ(host->IoChangedCount(), before + 1);
  // A host that reports 0 samples gets the 512-sample default, and hears of it.
  host->Suspend();
  host->SetBlockSize(0);
  EXPECT_EQ(host->Effect().initialDelay, 512);
  EXPECT_EQ(host->IoChangedCount(), before + 2);
}

TEST(Latency, MonoConfigurationTouchesOnlyChannelZero) {
  auto host = LoadOvra(256, 48000.0, false);
  ASSERT_TRUE(host->SetChannels(1, 1));
  EXPECT_FALSE(host->SetChannels(1, 2));
  EXPECT_EQ(host->Dispatch(vst::effGetOutputProperties, 1, 0, nullptr), 0);
  host->Resume();
  host->SetParameter(0, 0.0f);
  // Pointer arrays of exactly one entry on the heap: a read of entry 1 is caught
  // by the address sanitizer.
  const int n = 100;
  std::vector<float> buffer(n);
  auto in = std::make_unique<float*[]>(1);
  auto out = std::make_unique<float*[]>(1);
  std::vector<float> all;
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < n; ++i)
      buffer[static_cast<size_t>(i)] = static_cast<float>(Left(static_cast<size_t>(block * n + i)));
    in[0] = buffer.data();
    out[0] = buffer.data();  // in place, as many hosts process
    host->ProcessFloat(in.get(), out.get(), n);
    all.insert(all.end(), buffer.begin(), buffer.end());
  }
  for (size_t t = 512; t < all.size(); ++t) ASSERT_EQ(all[t], static_cast<float>(Left(t - 256))) << t;
}

TEST(Latency, NullBuffersAndEmptyCallsAreHarmless) {
  auto host = LoadOvra(128);
  std::vector<float> l(64, 0.5f);
  float* in[2] = {l.data(), nullptr};
  float* out[2] = {nullptr, l.data()};
  host->ProcessFloat(in, out, 64);
  host->ProcessFloat(nullptr, nullptr, 64);
  host->ProcessFloat(in, out, 0);
  host->ProcessFloat(in, out, -5);
  SUCCEED();
}

}  // namespace
}  // namespace ovra
