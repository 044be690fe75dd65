#pragma once
// A small host for the preset and state tests: it reports a steady tempo,
// records what the plug-in tells it, and renders blocks through the
// instance's checked entry points the way a host does.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/PluginBase.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"

namespace ovra::test {

class RecordingHost final : public PluginHost {
 public:
  bool QueryTimeInfo(TimeInfo& info) override {
    info.tempo = tempo;
    info.samplePos = samplePosition;
    info.transportPlaying = true;
    return tempo > 0.0;
  }
  void Automate(int idx, double normalized) override {
    automated.push_back(idx);
    lastAutomated = normalized;
  }
  void BeginEdit(int) override {}
  void EndEdit(int) override {}
  void LatencyChanged(int) override {}
  void PresetsChanged() override { ++presetsChanged; }

  double tempo = 120.0;
  double samplePosition = 0.0;
  std::vector<int> automated;
  double lastAutomated = -1.0;
  int presetsChanged = 0;
};

// Every parameter's plain value, in index order.
inline std::vector<double> Values(const PluginBase& plugin) {
  std::vector<double> v(static_cast<size_t>(plugin.NParams()));
  for (int i = 0; i < plugin.NParams(); ++i) v[static_cast<size_t>(i)] = plugin.GetParam(i)->Value();
  return v;
}

// Bit-for-bit comparison of two value sets (NaN-safe, tells -0 from +0).
inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Program chunk with the kit header around raw values.
inline std::vector<unsigned char> ProgramChunk(const std::vector<double>& values) {
  ByteChunk c;
  c.PutInt32(PluginBase::kChunkMagic);
  c.PutInt32(PluginBase::kChunkVersion);
  for (double v : values) c.PutDouble(v);
  return {c.Data(), c.Data() + c.Size()};
}

inline std::vector<unsigned char> GetChunk(PluginBase& plugin, bool bank) {
  ByteChunk c;
  plugin.HostGetChunk(bank, c);
  return {c.Data(), c.Data() + c.Size()};
}

inline bool SetChunk(PluginBase& plugin, const std::vector<unsigned char>& bytes, bool bank) {
  return plugin.HostSetChunk(bytes.data(), static_cast<int>(bytes.size()), bank);
}

// An instance set up as a host does it: rate, block size, resume.
struct Instance {
  explicit Instance(int rate = 44100, int block = 512) : plugin(std::make_unique<Ovra>(&host)) {
    plugin->HostSetSampleRate(rate);
    plugin->HostSetBlockSize(block);
    plugin->HostSetActive(true);
  }
  RecordingHost host;
  std::unique_ptr<Ovra> plugin;
};

}  // namespace ovra::test
