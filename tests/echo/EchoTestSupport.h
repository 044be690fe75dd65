#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "echo/FDNOvra.h"

namespace ovra::test {

// Settings of a whole network in the form construction takes them. The
// defaults make every stage as plain as it gets: no modulation, no swirl, a
// unity feedback shelf, allpasses as pure delays, attack bite 0 and a hard
// clip at +-1; the filters pass 1 kHz ... 10 kHz so their tails die out
// within a few hundred samples.
struct NetworkConfig {
  int sampleRate = 48000;
  int blockSize = 512;
  float swirlAngle = 0.0f;
  std::array<int32_t, 8> delays = {300, 340, 380, 420, 460, 500, 540, 580};
  std::array<float, 8> shelfA = {};
  std::array<float, 8> shelfB = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  std::array<ModulationSettings, 8> modulation = {};
  std::array<DynamicsSettings, 8> dynamics = {};
  std::array<FilterSettings, 8> filters = {};
  std::array<AllpassGains, 8> gains = {};

  NetworkConfig() {
    for (auto& d : dynamics) d = DynamicsSettings{0.01f, 1.0f, 1.0f};
    for (auto& f : filters) f = FilterSettings{1000.0f, 10000.0f, 2000.0f, 0.001f};
  }

  std::unique_ptr<FDNOvra> Make(EchoProcessingPath path = EchoProcessingPath::OneSample) const {
    auto network = std::make_unique<FDNOvra>(delays, shelfA, shelfB, blockSize, sampleRate, swirlAngle, modulation,
                                             dynamics, filters, gains);
    network->SetProcessingPath(path);
    return network;
  }
};

// What each source wrote into its echo line, block after block, and the
// summed output.
struct Recording {
  std::array<std::vector<float>, 8> sources;
  std::vector<float> sum;
};

// Runs the inputs through the network in blocks of the given size (the last
// block may be shorter) and collects every source's new samples.
inline Recording RunNetwork(FDNOvra& network, const std::vector<float>& left, const std::vector<float>& right,
                            int block) {
  Recording rec;
  const int total = static_cast<int>(left.size());
  std::vector<float> out(static_cast<size_t>(block));
  std::vector<float> newest(static_cast<size_t>(block));
  for (int start = 0; start < total; start += block) {
    const int count = std::min(block, total - start);
    network.ProcessStereo(left.data() + start, right.data() + start, out.data(), count);
    rec.sum.insert(rec.sum.end(), out.begin(), out.begin() + count);
    for (int i = 0; i < 8; ++i) {
      network.Line(i).ReadNewest(newest.data(), count);
      rec.sources[i].insert(rec.sources[i].end(), newest.begin(), newest.begin() + count);
    }
  }
  return rec;
}

}  // namespace ovra::test
