// Host helpers shared by the cases.

#include <cmath>

#include "Battery.h"

namespace ovra::battery {

// Makes an instance through the driver, failing the case if none comes back, and sets the sample
// position to zero before Prepare and Start so every run's time begins at sample zero.
std::unique_ptr<Instance> Start(Context& ctx, double rate, int block) {
  std::string error;
  auto p = ctx.driver.Instantiate(error);
  if (!p) Fail("cannot instantiate: " + error);
  p->Time().samplePos = 0.0;
  p->Prepare(rate, block);
  p->Start();
  return p;
}

// Each channel holds at least one sample even when n is zero or negative, and a negative channel
// count gives no channels; frames keeps n as passed.
Buffers::Buffers(int inputs, int outputs, int n) : frames(n) {
  in.assign(static_cast<size_t>(std::max(inputs, 0)), std::vector<float>(static_cast<size_t>(std::max(n, 1)), 0.0f));
  out.assign(static_cast<size_t>(std::max(outputs, 0)), std::vector<float>(static_cast<size_t>(std::max(n, 1)), 0.0f));
  for (auto& c : in) inPtrs.push_back(c.data());
  for (auto& c : out) outPtrs.push_back(c.data());
  // Hosts index channel arrays up to the record's counts; keep a spare null.
  inPtrs.push_back(nullptr);
  outPtrs.push_back(nullptr);
}

void Buffers::Fill(float v) {
  for (auto& c : in) std::fill(c.begin(), c.end(), v);
}

void Buffers::Noise(float peak, uint32_t& seed) {
  for (auto& c : in) {
    // The top 24 bits of Random, times 2/2^24, give [0, 2); minus one gives [-1, 1), then times
    // peak. For example, 8388608 maps to 0.
    for (float& x : c) x = peak * (static_cast<float>(Random(seed) >> 8) * (2.0f / 16777216.0f) - 1.0f);
  }
}

// Reports only the first non-finite output sample, or an empty string when all are finite.
std::string Buffers::NonFinite() const {
  for (size_t k = 0; k < out.size(); ++k) {
    for (int i = 0; i < frames; ++i) {
      if (!std::isfinite(out[k][static_cast<size_t>(i)])) {
        return Format("channel %zu sample %d = %g", k, i, static_cast<double>(out[k][static_cast<size_t>(i)]));
      }
    }
  }
  return {};
}

// Sums squares in double over the first frames samples of every output channel.
double Buffers::OutEnergy() const {
  double e = 0.0;
  for (const auto& c : out) {
    for (int i = 0; i < frames; ++i) e += static_cast<double>(c[static_cast<size_t>(i)]) * c[static_cast<size_t>(i)];
  }
  return e;
}

float Buffers::OutPeak() const {
  float peak = 0.0f;
  for (const auto& c : out) {
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(c[static_cast<size_t>(i)]));
  }
  return peak;
}

int FindParam(Instance& p, const std::string& name) {
  for (int i = 0; i < p.NumParameters(); ++i) {
    if (p.ParameterName(i) == name) return i;
  }
  return -1;
}

int NeedParam(Instance& p, const std::string& name) {
  const int idx = FindParam(p, name);
  if (idx < 0) Skip("the module has no parameter \"" + name + "\"");
  return idx;
}

uint32_t Random(uint32_t& seed) {
  // xorshift32: deterministic, so every run feeds the same values.
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return seed;
}

}  // namespace ovra::battery
