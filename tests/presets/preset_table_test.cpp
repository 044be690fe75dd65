// The preset table: names and categories in slot order, every parameter name
// resolving, and the rules every preset keeps.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <set>
#include <string>

#include "PresetRig.h"
#include "plugin/Presets.h"

namespace ovra::test {
namespace {

// The slots as the host sees them, category by category.
const std::vector<std::vector<std::string>> kExpected = {
    {"Default",          "Direct Only",       "Disto Direct",   "(2) Wide",  "(2) Cross",    "(2) Clickety",
     "(3) Wing",         "(3) Click-clack",   "(3) Click-tack", "(3) Bird",  "(4) Backdoor", "(4) Drum Line",
     "(4) Quick Drums",  "(4) Offstep Drums", "(5) Slash",      "(5) Slurp", "(5) Toss",     "(5) Puncture",
     "(6) Heart Attack", "(6) Stretch",       "(6) Skip",       "(7) Fury",  "(7) Frenzy",   "(8) Octogon"},
    {"(2F) Wilderness", "(2F) Cross-wind", "(2F) Creek",    "(3F) Airfoil", "(3F) Breeze",  "(3F) Shuffler",
     "(3F) Avian Trip", "(4F) Stage",      "(4F) Chaotica", "(4F) Sheen",   "(4F) Swarm",   "(5F) Ballad",
     "(5F) Sun",        "(5F) Pulsate",    "(5F) Solemn",   "(6F) Pyramid", "(6F) Furtive", "(6F) Saber",
     "(7F) Horizon",    "(7F) Old Gods",   "(8F) Famine"},
    {"(2A) Dual-mallet", "(2A) Disorted-mallet", "(3A) Marbles", "(3A) Thumpity Thump", "(4A) Attack & Crush",
     "(4A) Tap & Crush", "(5A) Clap & Crush", "(6A) Old-school crush", "(6A) Groovy bump", "(7A) Off-groove"},
    {"(2R) Dualy", "(2R) Wavy", "(2R) Breathy", "(3R) Triforce", "(3R) Tritorch", "(4R) Techno Man", "(4R) Cipher",
     "(5R) Grove Tree", "(6R) Ball Man", "(7R) Septum"},
    {"(2M) Shimmer-glide", "(3M) Trident", "(3M) Gentle Slope", "(4M) Drifter", "(4M) Smooth Riser",
     "(5M) Shimmer-scape", "(5M) Shimmer-swarm", "(6M) Sextant", "(8M) Sand Waves", "(8M) Tremolo Waves"},
    {"(2D) Rend", "(2D) Darkling", "(2D) Brightling", "(3D) Tear", "(3D) Goose", "(4D) Cyber Sky", "(4D) Cyber Night",
     "(5D) Hot-Cold", "(6D) From Depths", "(7D) Cascades"},
    {"(2T) LoFi Res.",    "(2T) LoFi Oct.",    "(2T) Lofi Tilt",
     "(2T) Twin Stars A", "(2T) Twin Stars B", "(2T) Shimmering Vibrato",
     "(3T) Tri Res.",     "(3T) Tri Oct.",     "(3T) Silver Winds",
     "(3T) Divergent",    "(3T) Tiny-Melts",   "(3T) Shimmering Trident",
     "(4T) Gentle Res.",  "(4T) Gentle Oct.",  "(4T) Silver Slopes",
     "(4T) Split Hi-Lo",  "(4T) Deep Shim",    "(4T) Far Hum",
     "(5T) Clockwork",    "(5T) Curved Glass", "(5T) Silver Clock",
     "(5T) Flow Glow",    "(6T) Barber Clock", "(6T) Electro Hum",
     "(6T) Silver Hum"},
};

// Walks kExpected list by list with one running slot counter, so the lists joined end to end must
// give the plug-in's exact slot order. With the 110 names listed, the slots run 0 to 109, and the
// list's position in kExpected is the category number each slot must report.
TEST(PresetTable, NamesAndCategoriesInSlotOrder) {
  const Ovra plugin;
  ASSERT_EQ(plugin.NPresets(), kNumPresets);
  ASSERT_EQ(plugin.PresetCategories().size(), static_cast<size_t>(kNumPresets));
  int slot = 0;
  for (int category = 0; category < kNumPresetCategories; ++category) {
    for (const std::string& name : kExpected[static_cast<size_t>(category)]) {
      EXPECT_EQ(plugin.GetPresetName(slot), name) << "slot " << slot;
      EXPECT_EQ(plugin.PresetCategories()[static_cast<size_t>(slot)], category) << name;
      // The category must also follow from the name alone. For example, "(3F) Airfoil" sits in the
      // second list, so CategoryOfPresetName must give 1 for it.
      EXPECT_EQ(CategoryOfPresetName(name), category) << name;
      ++slot;
    }
  }
  // This catches a kExpected that has fewer names than the plug-in has slots. A kExpected with
  // more names shows up here too, as a count past kNumPresets.
  EXPECT_EQ(slot, kNumPresets);
}

// Each change's name must resolve to an index, and no two changes of one preset may land on the
// same index, even when they are spelled differently. Two unresolved names both give -1, so the
// second one also fails the duplicate check.
TEST(PresetTable, EveryParameterNameResolvesOnce) {
  const Ovra plugin;
  for (const PresetDefinition& preset : PresetTable()) {
    std::set<int> seen;
    for (const PresetChange& change : preset.changes) {
      const int idx = FindParameterIndex(plugin, change.parameter);
      EXPECT_GE(idx, 0) << preset.name << ": " << change.parameter;
      EXPECT_TRUE(seen.insert(idx).second) << preset.name << " sets " << change.parameter << " twice";
    }
  }
  // The shared name needs its unit; the unique ones do not.
  EXPECT_EQ(FindParameterIndex(plugin, "Source 3 Resonant Frequency"), -1);
  // The bare name is shared by two per-source parameters and gives -1. The bracketed unit picks
  // one of them: "[Q.]" gives the resonance Q and "[kHz]" gives the frequency.
  EXPECT_EQ(FindParameterIndex(plugin, "Source 3 Resonant Frequency [Q.]"), SourceParamIndex(3, kSourceResonantQ));
  EXPECT_EQ(FindParameterIndex(plugin, "Source 3 Resonant Frequency [kHz]"),
            SourceParamIndex(3, kSourceResonantFrequency));
  // The wildcard form must resolve to the single index 9, not to one index per source.
  EXPECT_EQ(FindParameterIndex(plugin, "Source * Azimuth"), 9);
}

// The rules of the table, preset by preset, on the values the store holds.
TEST(PresetTable, EveryPresetKeepsTheRules) {
  Ovra plugin;
  // Only these three presets may lower the gain. Every other preset must leave it at exactly 0.
  const std::set<std::string> quieter = {"(6F) Pyramid", "(6F) Furtive", "(8F) Famine"};
  // Gathers the active-source value of every preset. The last check needs nine distinct values
  // across the whole table.
  std::set<double> activeSources;
  for (int slot = 0; slot < kNumPresets; ++slot) {
    const std::string name = plugin.GetPresetName(slot);
    SCOPED_TRACE(name);
    ASSERT_TRUE(plugin.RestorePreset(slot));
    const std::vector<double> v = Values(plugin);
    // The live values after a restore must match the stored values bit for bit, so restoring
    // neither rounds nor clamps what the store holds.
    EXPECT_TRUE(SameBits(v, PresetValues(plugin, slot)));
    for (int i = 0; i < plugin.NParams(); ++i) {
      const Parameter& p = *plugin.GetParam(i);
      EXPECT_GE(v[i], p.Min()) << p.Name();
      EXPECT_LE(v[i], p.Max()) << p.Name();
      // Parameters that are not of type Double must hold whole numbers.
      if (p.Type() != ParamType::Double) {
        EXPECT_EQ(v[i], std::round(v[i])) << p.Name();
      }
      // At most six decimals are allowed. For example, 0.123456 scales to 123456 and passes, while
      // 0.1234567 scales to 123456.7, which is 0.3 off and fails. The 1e-3 tolerance only absorbs
      // binary rounding error.
      EXPECT_NEAR(v[i] * 1e6, std::round(v[i] * 1e6), 1e-3) << p.Name() << ": more than six decimals";
    }
    EXPECT_EQ(v[kMixPercent], 100.0);
    for (int i : {int(kYaw), int(kPitch), int(kSplitProcessing), int(kBinauralMode), int(kOversampleFactor)}) {
      EXPECT_EQ(v[i], 0.0) << plugin.GetParam(i)->Name();
    }
    // Every parameter from kDummyVar to the end must be zero. kOversampleFactor is covered by the
    // list above.
    for (int i = kDummyVar; i < kNumParams; ++i) {
      if (i != kOversampleFactor) {
        EXPECT_EQ(v[i], 0.0) << plugin.GetParam(i)->Name();
      }
    }
    // This loop runs over all kNumSources sources, including source 0.
    for (int s = 0; s < kNumSources; ++s) EXPECT_EQ(v[SourceParamIndex(s, kSourceFutureParam2)], 0.0);
    if (quieter.count(name)) {
      EXPECT_LT(v[kGain], 0.0);
    } else {
      EXPECT_EQ(v[kGain], 0.0);
    }
    int unmuted = 0;
    // Only sources 1 to 8 are counted, so source 0's mute never changes the count.
    for (int s = 1; s <= 8; ++s) unmuted += v[SourceParamIndex(s, kSourceMute)] == 0.0 ? 1 : 0;
    // Names without a leading parenthesis, such as "Default" and "Direct Only", promise no count.
    // For "(4F) Stage", name[1] - '0' gives 4 unmuted sources.
    if (name[0] == '(') {
      EXPECT_EQ(unmuted, name[1] - '0');
    }
    activeSources.insert(v[kActiveSource]);
  }
  EXPECT_EQ(activeSources.size(), 9u) << "loading presets shows every source somewhere";
}

// Slot 0 must equal the registered defaults except for exactly seven parameters. Each of those
// must be labelled "Degrees" and lie within 1e-4 of its default; for example, a default of 45
// stored as 44.99995 passes.
TEST(PresetTable, DefaultIsTheRegisteredDefaultsWithSevenAzimuthsJustShort) {
  Ovra plugin;
  ASSERT_TRUE(plugin.RestorePreset(0));
  int differ = 0;
  for (int i = 0; i < plugin.NParams(); ++i) {
    const double v = plugin.GetParam(i)->Value();
    const double d = plugin.GetParam(i)->Default();
    if (v == d) continue;
    ++differ;
    EXPECT_EQ(plugin.GetParam(i)->Label(), "Degrees");
    EXPECT_LT(std::fabs(v - d), 1e-4) << plugin.GetParam(i)->Name();
  }
  EXPECT_EQ(differ, 7);
  EXPECT_EQ(plugin.GetParam(SourceParamIndex(5, kSourceAzimuth))->Value(), -160.0);
}

TEST(PresetTable, TheExceptionsOfGain) {
  Ovra plugin;
  // The gains are compared with EXPECT_EQ, so each stored value must be the very double the
  // literal here produces. These presets are loaded by name rather than by slot.
  for (auto [name, gain] : {std::pair{"(6F) Pyramid", -13.6}, {"(6F) Furtive", -6.4}, {"(8F) Famine", -6.4}}) {
    ASSERT_TRUE(plugin.RestorePreset(std::string(name)));
    EXPECT_EQ(plugin.GetParam(kGain)->Value(), gain) << name;
  }
}

}  // namespace
}  // namespace ovra::test
