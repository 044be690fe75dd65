#include "ChunkRestoreCheck.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/PluginBase.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"

namespace ovra::fuzz {

namespace {

enum ModeBits : uint8_t { kBank = 1, kOvra = 2, kMixLock = 4 };

// Four parameters of every kind and three preset slots.
class SmallPlugin final : public PluginBase {
 public:
  SmallPlugin() : PluginBase(Identity(), nullptr) {
    GetParam(0)->InitDouble("Level", 0.0, -1.0, 1.0, 0.01, "");
    GetParam(1)->InitInt("Mode", 2, 0, 5, "");
    GetParam(2)->InitBool("Switch", true, "");
    GetParam(3)->InitDouble("Amount", 50.0, 0.0, 100.0, 1.0, "%");
    MakePreset("one", std::vector<double>{0.5, 1.0, 0.0, 10.0});
    MakePreset("two", std::vector<double>{-0.5, 4.0, 1.0, 90.0});
    MakeDefaultPresets("Empty");
  }

 private:
  static PluginInfo Identity() {
    PluginInfo info;
    info.effectName = "Small";
    info.nParams = 4;
    info.nPresets = 3;
    return info;
  }
};

struct Snapshot {
  std::vector<double> values;
  ByteChunk bank;
  int current = 0;
  bool operator==(const Snapshot& o) const {
    return values.size() == o.values.size() &&
           std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0 && bank == o.bank &&
           current == o.current;
  }
};

Snapshot Take(const PluginBase& plugin) {
  Snapshot s;
  for (int i = 0; i < plugin.NParams(); ++i) s.values.push_back(plugin.GetParam(i)->Value());
  plugin.SerializePresets(s.bank);
  s.current = plugin.CurrentPresetIdx();
  return s;
}

bool ValuesInRange(const PluginBase& plugin) {
  for (int i = 0; i < plugin.NParams(); ++i) {
    const Parameter& p = *plugin.GetParam(i);
    const double v = p.Value();
    if (!std::isfinite(v) || v < p.Min() || v > p.Max()) return false;
  }
  return true;
}

// The instances live for the whole run, as in a host that keeps the plug-in
// loaded while projects come and go.
SmallPlugin& Small() {
  static SmallPlugin plugin;
  return plugin;
}

// Without its processing chain: the parsers and the store are under test,
// and each restore then costs microseconds instead of a graph update.
Ovra& Instance() {
  static Ovra& plugin = []() -> Ovra& {
    static Ovra instance;
    instance.SetWetChain(nullptr);
    return instance;
  }();
  return plugin;
}

}  // namespace

bool CheckChunkRestore(const uint8_t* data, size_t size) {
  if (size < 1) return true;
  const uint8_t mode = data[0];
  const uint8_t* chunk = data + 1;
  const int n = static_cast<int>(std::min<size_t>(size - 1, 1 << 24));
  PluginBase& plugin = (mode & kOvra) ? static_cast<PluginBase&>(Instance()) : Small();
  if (mode & kOvra) Instance().SetMixLocked((mode & kMixLock) != 0);
  const double mixBefore = plugin.GetParam(kMixPercent)->Value();

  const Snapshot before = Take(plugin);
  const bool ok = plugin.HostSetChunk(chunk, n, (mode & kBank) != 0);
  if (!ValuesInRange(plugin)) return false;
  if (!ok) return Take(plugin) == before;
  // The lock hands "Mix percent" back through its normalised knob value, so
  // the kept value is the previous one after that round trip (equal to it, or
  // a last-bit neighbour for values a chunk put between the knob's steps).
  if ((mode & kOvra) && (mode & kMixLock)) {
    const Parameter& mix = *plugin.GetParam(kMixPercent);
    if (mix.Value() != mix.FromNormalized(mix.ToNormalized(mixBefore))) return false;
  }
  return true;
}

std::vector<std::pair<const char*, std::vector<uint8_t>>> ExampleInputs() {
  auto input = [](uint8_t mode, const ByteChunk& c) {
    std::vector<uint8_t> bytes{mode};
    bytes.insert(bytes.end(), c.Data(), c.Data() + c.Size());
    return bytes;
  };
  auto cut = [](std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(std::min(bytes.size(), n));
    return bytes;
  };
  SmallPlugin small;
  Ovra ovra;
  ovra.RestorePreset(3);
  ByteChunk smallProgram, smallBank, ovraProgram, ovraBank;
  small.HostGetChunk(false, smallProgram);
  small.HostGetChunk(true, smallBank);
  ovra.HostGetChunk(false, ovraProgram);
  ovra.HostGetChunk(true, ovraBank);
  const std::vector<uint8_t> bank = input(kBank, smallBank);
  std::vector<uint8_t> negativeName = bank;
  std::memset(negativeName.data() + 9, 0xff, 4);  // mode, header, then the first name's length
  std::vector<uint8_t> badFlag = bank;
  badFlag[1 + 8 + 4 + 3] = 7;  // after the first name, "one"
  ByteChunk raw;
  for (double v : {0.25, 3.0, 1.0, 1e308}) raw.PutDouble(v);
  return {
      {"small-program", input(0, smallProgram)},
      {"small-program-raw", input(0, raw)},
      {"small-program-short", cut(input(0, smallProgram), 20)},
      {"small-bank", bank},
      {"small-bank-short", cut(bank, bank.size() - 3)},
      {"small-bank-negative-name", negativeName},
      {"small-bank-bad-flag", badFlag},
      {"ovra-program", input(kOvra, ovraProgram)},
      {"ovra-program-locked", input(kOvra | kMixLock, ovraProgram)},
      {"ovra-program-short", cut(input(kOvra, ovraProgram), 1000)},
      {"ovra-bank-head", cut(input(kOvra | kBank, ovraBank), 2100)},
      // The whole bank, too large to commit: the fuzz step writes it at run time.
      {"ovra-bank", input(kOvra | kBank, ovraBank)},
  };
}

}  // namespace ovra::fuzz
