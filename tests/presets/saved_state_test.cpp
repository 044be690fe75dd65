// Saved state: the mix lock across every kind of restore, host program
// changes and renames, chunks restored exactly, and damaged chunks refused
// without a trace.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "PresetRig.h"
#include "plugin/Presets.h"

namespace ovra::test {
namespace {

// Each parameter takes 8 bytes. With the 8-byte magic and version header, a program chunk is 2016
// bytes, the size checked in the bit-for-bit test.
constexpr int kValueBytes = 8 * kNumParams;  // 2008

// Goes through the host's normalized entry point, as automation does. The exact comparisons later
// rely on values such as 40.0 surviving the trip to normalized and back.
void SetPlain(PluginBase& plugin, int idx, double plain) {
  plugin.HostSetParameter(idx, plugin.GetParam(idx)->ToNormalized(plain));
}

double Mix(const PluginBase& plugin) { return plugin.GetParam(kMixPercent)->Value(); }

// A bank in the kit's layout, every slot named and filled with `values`
// unless listed in `empty`.
std::vector<unsigned char> Bank(const std::vector<double>& values, const std::set<int>& empty = {}) {
  // The layout follows what the damaged-chunk test assumes: a header, then for each slot a name (a
  // 4-byte length followed by its characters), a flag byte, and the values only when the flag is
  // 1.
  ByteChunk c;
  c.PutInt32(PluginBase::kChunkMagic);
  c.PutInt32(PluginBase::kChunkVersion);
  for (int slot = 0; slot < kNumPresets; ++slot) {
    c.PutString("slot " + std::to_string(slot));
    const bool filled = empty.count(slot) == 0;
    c.PutByte(filled ? 1 : 0);
    if (filled) {
      for (double v : values) c.PutDouble(v);
    }
  }
  return {c.Data(), c.Data() + c.Size()};
}

TEST(MixLock, HoldsAcrossPresetsProgramChunksAndBanks) {
  Instance a;
  Ovra& plugin = *a.plugin;
  SetPlain(plugin, kMixPercent, 40.0);
  // The lock is set after the mix is changed, so 40 is the value it keeps.
  plugin.SetMixLocked(true);

  ASSERT_TRUE(plugin.RestorePreset("(2) Wide"));  // from the editor
  EXPECT_EQ(Mix(plugin), 40.0);
  // Source 1 becoming active shows that the rest of the preset did load, even though the mix was
  // held.
  EXPECT_EQ(plugin.GetParam(kActiveSource)->Value(), 1.0);
  ASSERT_TRUE(plugin.HostSetProgram(30));  // from the host
  EXPECT_EQ(Mix(plugin), 40.0);
  // The last parameter reported to the host through Automate must be the mix, so the host learns
  // the mix it kept.
  EXPECT_EQ(a.host.automated.back(), kMixPercent) << "the host hears of the kept mix";

  // A program chunk holding mix 100.
  std::vector<double> values = PresetValues(plugin, 45);
  ASSERT_TRUE(SetChunk(plugin, ProgramChunk(values), false));
  EXPECT_EQ(Mix(plugin), 40.0);
  values[kMixPercent] = 40.0;
  // Apart from the mix, the chunk's values arrive unchanged.
  EXPECT_TRUE(SameBits(Values(plugin), values));

  // A bank whose every slot holds mix 100: each loaded slot stores the kept mix.
  values[kMixPercent] = 100.0;
  ASSERT_TRUE(SetChunk(plugin, Bank(values), true));
  EXPECT_EQ(Mix(plugin), 40.0);
  // The lock is released before reading the slots back, so 40 can only come from the slots
  // themselves. This shows the kept mix was written into each slot when the bank loaded.
  plugin.SetMixLocked(false);
  for (int slot : {0, 57, 109}) {
    ASSERT_TRUE(plugin.RestorePreset(slot));
    EXPECT_EQ(Mix(plugin), 40.0) << "slot " << slot;
  }

  // Released, a preset brings its own mix.
  Instance b;
  // This is a fresh, unlocked instance, so its mix of 40 gives way to the preset's 100.
  SetPlain(*b.plugin, kMixPercent, 40.0);
  ASSERT_TRUE(b.plugin->RestorePreset("(2) Wide"));
  EXPECT_EQ(Mix(*b.plugin), 100.0);
}

TEST(HostPrograms, ChangeKeepsEditsInTheSlotLeftAndRenameStoresThem) {
  Instance a;
  Ovra& plugin = *a.plugin;
  // A program change from the host stores the edits in the slot being left. Switching back to 3
  // brings back -12 dB and the 0.5 distance, while the slot keeps its name.
  ASSERT_TRUE(plugin.HostSetProgram(3));
  EXPECT_EQ(plugin.CurrentPresetIdx(), 3);
  SetPlain(plugin, kGain, -12.0);
  SetPlain(plugin, SourceParamIndex(1, kSourceDistance), 0.5);
  ASSERT_TRUE(plugin.HostSetProgram(10));
  EXPECT_EQ(plugin.GetParam(kGain)->Value(), 0.0);
  ASSERT_TRUE(plugin.HostSetProgram(3));
  EXPECT_EQ(plugin.GetParam(kGain)->Value(), -12.0);
  EXPECT_EQ(plugin.GetParam(SourceParamIndex(1, kSourceDistance))->Value(), 0.5);
  EXPECT_EQ(plugin.GetPresetName(3), "(2) Wide");

  // The editor's menu loads without keeping edits.
  SetPlain(plugin, kGain, -24.0);
  // The -24 set just before this is dropped. Slot 3 still holds the -12 that the earlier host
  // change stored.
  ASSERT_TRUE(plugin.RestorePreset(10));
  ASSERT_TRUE(plugin.RestorePreset(3));
  EXPECT_EQ(plugin.GetParam(kGain)->Value(), -12.0);

  // A rename stores the current values under the new name.
  SetPlain(plugin, kGain, -6.0);
  // The rename writes the current values, including -6 dB, into slot 3 under the new name. The
  // restore by name below reads them back.
  plugin.HostRenameProgram("Wide and quiet");
  EXPECT_EQ(plugin.GetPresetName(3), "Wide and quiet");
  ASSERT_TRUE(plugin.RestorePreset(0));
  ASSERT_TRUE(plugin.RestorePreset("Wide and quiet"));
  EXPECT_EQ(plugin.GetParam(kGain)->Value(), -6.0);

  // Out-of-range program numbers are refused, and the current slot stays 3.
  EXPECT_FALSE(plugin.HostSetProgram(kNumPresets));
  EXPECT_FALSE(plugin.HostSetProgram(-1));
  EXPECT_EQ(plugin.CurrentPresetIdx(), 3);
}

TEST(ProgramChunk, RestoresEveryValueBitForBit) {
  Instance a;
  ASSERT_TRUE(a.plugin->RestorePreset("(2M) Shimmer-glide"));
  // A value whose shortest exact decimal form needs 17 digits. Any loss of precision on the way
  // through the chunk would change its bits.
  SetPlain(*a.plugin, kTremolo, 3.3333333333333335);
  SetPlain(*a.plugin, SourceParamIndex(4, kSourceSpread), -0.1234567890123);
  const std::vector<double> before = Values(*a.plugin);
  const std::vector<unsigned char> chunk = GetChunk(*a.plugin, false);
  // 2016 bytes is the 8-byte header plus 251 doubles.
  ASSERT_EQ(chunk.size(), 2016u);

  Instance b;
  ASSERT_TRUE(SetChunk(*b.plugin, chunk, false));
  EXPECT_TRUE(SameBits(Values(*b.plugin), before));
  // The current slot takes the restored values.
  ASSERT_TRUE(b.plugin->RestorePreset(1));
  ASSERT_TRUE(b.plugin->RestorePreset(0));
  EXPECT_TRUE(SameBits(Values(*b.plugin), before));

  // Without the header the bytes are plain values from the start.
  Instance c;
  // Dropping the 8 header bytes leaves exactly 2008 bytes of doubles, which are accepted as plain
  // values.
  const std::vector<unsigned char> raw(chunk.begin() + 8, chunk.end());
  ASSERT_TRUE(SetChunk(*c.plugin, raw, false));
  EXPECT_TRUE(SameBits(Values(*c.plugin), before));
}

TEST(ProgramChunk, ClampsValuesAndTurnsNotANumberIntoTheMinimum) {
  Instance a;
  std::vector<double> values = Values(*a.plugin);
  values[kGain] = std::numeric_limits<double>::quiet_NaN();
  values[kMixPercent] = std::numeric_limits<double>::infinity();
  values[kSwirlPercent] = -1e300;
  values[SourceParamIndex(2, kSourceDelay)] = 0.0;  // below its 5 ms
  // Each bad value is mapped into range: NaN gives the minimum (-60 dB gain), +inf gives the
  // maximum (100 % mix), -1e300 gives the minimum (0 % swirl), and a 0 ms delay is raised to 5 ms.
  ASSERT_TRUE(SetChunk(*a.plugin, ProgramChunk(values), false));
  EXPECT_EQ(a.plugin->GetParam(kGain)->Value(), -60.0);
  EXPECT_EQ(Mix(*a.plugin), 100.0);
  EXPECT_EQ(a.plugin->GetParam(kSwirlPercent)->Value(), 0.0);
  EXPECT_EQ(a.plugin->GetParam(SourceParamIndex(2, kSourceDelay))->Value(), 5.0);
}

TEST(Bank, RoundTripsNamesAndValues) {
  Instance a;
  ASSERT_TRUE(a.plugin->HostSetProgram(20));
  SetPlain(*a.plugin, kSwirlPercent, 33.0);
  a.plugin->HostRenameProgram("Swirled skip");
  ASSERT_TRUE(a.plugin->HostSetProgram(64));
  SetPlain(*a.plugin, kGain, -3.0);  // kept in slot 64 by the bank save
  const std::vector<unsigned char> bank = GetChunk(*a.plugin, true);

  Instance b;
  ASSERT_TRUE(SetChunk(*b.plugin, bank, true));
  // Saving the loaded bank again must give the same bytes, names and values included.
  EXPECT_EQ(GetChunk(*b.plugin, true), bank);
  EXPECT_EQ(b.plugin->GetPresetName(20), "Swirled skip");
  EXPECT_EQ(b.plugin->CurrentPresetIdx(), 0) << "a bank restores the current slot of the instance";
  ASSERT_TRUE(b.plugin->RestorePreset(20));
  EXPECT_EQ(b.plugin->GetParam(kSwirlPercent)->Value(), 33.0);
  ASSERT_TRUE(b.plugin->RestorePreset(64));
  EXPECT_EQ(b.plugin->GetParam(kGain)->Value(), -3.0);
}

TEST(Bank, SlotsLeftEmptyBecomeNumberedUserPresets) {
  Instance a;
  const std::vector<double> values = PresetValues(*a.plugin, 3);
  // Slots 5 and 7 are left empty. Empty slots are numbered in slot order, so slot 5 becomes "user
  // preset 1" and slot 7 becomes "user preset 2".
  ASSERT_TRUE(SetChunk(*a.plugin, Bank(values, {5, 7}), true));
  SetPlain(*a.plugin, kGain, -9.0);
  ASSERT_TRUE(a.plugin->RestorePreset(5));
  EXPECT_EQ(a.plugin->GetPresetName(5), "user preset 1");
  EXPECT_EQ(a.plugin->GetParam(kGain)->Value(), -9.0) << "an empty slot takes the current values";
  ASSERT_TRUE(a.plugin->HostSetProgram(7));
  EXPECT_EQ(a.plugin->GetPresetName(7), "user preset 2");
  EXPECT_EQ(a.plugin->CurrentPresetIdx(), 7);
}

// Damaged chunks of every kind: refused, and nothing changes - neither the
// parameters nor any slot of the store.
TEST(DamagedChunk, ChangesNothingAndReportsFailure) {
  Instance a;
  Ovra& plugin = *a.plugin;
  ASSERT_TRUE(plugin.HostSetProgram(7));
  SetPlain(plugin, kGain, -5.0);
  // Both chunks are taken after the -5 dB edit. The bank therefore records that edit in slot 7,
  // and the bank is the reference for "no slot changed".
  const std::vector<unsigned char> program = GetChunk(plugin, false);
  const std::vector<unsigned char> bank = GetChunk(plugin, true);

  // Takes the chunk by value and returns a shortened copy, so the saved chunks stay intact for the
  // other cases.
  auto cut = [](std::vector<unsigned char> c, size_t n) {
    c.resize(n);
    return c;
  };
  // Overwrites 4 bytes at `at` in the machine's byte order, the same order the kit uses when
  // writing lengths.
  auto patchInt = [](std::vector<unsigned char> c, size_t at, int32_t v) {
    std::memcpy(c.data() + at, &v, 4);
    return c;
  };
  const size_t firstName = 8;  // the first slot's name length in a bank
  // The flag follows the 8-byte header, the 4-byte length and the name's characters. With slot 0
  // named "Default", that is 8 + 4 + 7 = 19.
  const size_t firstFlag = firstName + 4 + static_cast<size_t>(plugin.GetPresetName(0).size());
  std::vector<unsigned char> badFlag = bank;
  // A flag of 2 means neither an empty slot nor a filled one.
  badFlag[firstFlag] = 2;

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool isBank;
  };
  // "raw values one short" is 2000 bytes: the header is dropped and the last double is cut. The
  // three name-length cases must be refused without reading or allocating that many bytes.
  const Case cases[] = {
      {"program one byte short", cut(program, 2015), false},
      {"program header only", cut(program, 8), false},
      {"magic without version", cut(program, 6), false},
      {"raw values one short", std::vector<unsigned char>(program.begin() + 8, program.end() - 8), false},
      {"empty", {}, false},
      {"bank one byte short", cut(bank, bank.size() - 1), true},
      {"bank cut after a name", cut(bank, firstFlag), true},
      {"bank header only", cut(bank, 8), true},
      {"negative name length", patchInt(bank, firstName, -1), true},
      {"overflowing name length", patchInt(bank, firstName, 0x7fffffff), true},
      {"oversized name length", patchInt(bank, firstName, 100000), true},
      {"flag neither 0 nor 1", badFlag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The state is recorded before each case. After a refusal, the parameters, the current slot,
    // its name and the whole bank must all be unchanged, so a chunk that is only partly read may
    // not have written into any slot.
    const std::vector<double> before = Values(plugin);
    const int current = plugin.CurrentPresetIdx();
    const std::string name = plugin.GetPresetName(current);
    EXPECT_FALSE(SetChunk(plugin, c.bytes, c.isBank));
    EXPECT_TRUE(SameBits(Values(plugin), before));
    EXPECT_EQ(plugin.CurrentPresetIdx(), current);
    EXPECT_EQ(plugin.GetPresetName(current), name);
    EXPECT_EQ(GetChunk(plugin, true), bank) << "no slot changed";
  }
}

}  // namespace
}  // namespace ovra::test
