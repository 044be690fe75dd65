// The bundle's description as LV2 hosts read it (through lilv): ports with
// the parameter table's names, ranges, defaults, kinds and menu texts, unique
// symbols, and the presets with the preset table's names, banks and values.

#include <gtest/gtest.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <set>
#include <string>

#include "Lv2Fixture.h"
#include "plugin/Ovra.h"
#include "plugin/Presets.h"

namespace ovra {
namespace {

using test::Lv2World;

// Index 0 is the stereo plug-in and index 1 its "#mono" variant. The suite's integer parameter
// selects the URI here and the fixed-port count in kFixedPorts.
constexpr const char* kUris[] = {OVRA_LV2_URI, OVRA_LV2_URI "#mono"};
constexpr uint32_t kFixedPorts[] = {10, 8};  // audio, latency, events and meters before the parameters

// Each test reads the description of the variant its parameter selects. `reference` is an instance
// with no host, used only for the expected parameter table.
class Description : public ::testing::TestWithParam<int> {
 protected:
  // `plugin` is null when lilv does not find the URI; every test asserts against that first.
  const LilvPlugin* plugin = Lv2World::Get().Plugin(kUris[GetParam()]);
  Ovra reference{nullptr};
};

TEST_P(Description, ParameterPortsFollowTheParameterTable) {
  ASSERT_NE(plugin, nullptr);
  Lv2World& w = Lv2World::Get();
  const uint32_t first = kFixedPorts[GetParam()];
  // Since the port count is exactly fixed ports plus parameters, parameter i sits at port first +
  // i.
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), first + kNumParams);
  LilvNode* control = w.Uri(LILV_URI_CONTROL_PORT);
  LilvNode* input = w.Uri(LILV_URI_INPUT_PORT);
  LilvNode* integer = w.Uri(LV2_CORE__integer);
  LilvNode* toggled = w.Uri(LV2_CORE__toggled);
  LilvNode* enumeration = w.Uri(LV2_CORE__enumeration);
  std::set<std::string> symbols;
  for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
    // Symbols from the fixed ports are collected too, so uniqueness is checked across the whole
    // plug-in.
    EXPECT_TRUE(symbols.insert(symbol).second) << "duplicate symbol " << symbol;
    // Fixed ports are checked only for their symbols; the rest of the loop applies to parameter
    // ports.
    if (i < first) continue;
    const Parameter& p = *reference.GetParam(static_cast<int>(i - first));
    SCOPED_TRACE(p.Name() + " (" + symbol + ")");
    EXPECT_TRUE(lilv_port_is_a(plugin, port, control) && lilv_port_is_a(plugin, port, input));
    LilvNode* name = lilv_port_get_name(plugin, port);
    EXPECT_EQ(lilv_node_as_string(name), p.Name());
    lilv_node_free(name);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    // lilv gives the range as floats, so the table's doubles are narrowed to float before
    // comparing.
    EXPECT_EQ(lilv_node_as_float(def), static_cast<float>(p.Default()));
    EXPECT_EQ(lilv_node_as_float(min), static_cast<float>(p.Min()));
    EXPECT_EQ(lilv_node_as_float(max), static_cast<float>(p.Max()));
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    // Int and Bool parameters are both integer ports; only Bool is also toggled.
    EXPECT_EQ(lilv_port_has_property(plugin, port, integer), p.Type() != ovra::ParamType::Double);
    EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), p.Type() == ovra::ParamType::Bool);
    // Only an Int parameter that has display texts is an enumeration with scale points.
    const bool menu = p.Type() == ovra::ParamType::Int && !p.Info().displayTexts.empty();
    EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), menu);
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    if (menu) {
      // One point per value, labelled with the text the VST 2.4 build shows.
      ASSERT_NE(points, nullptr);
      // One point per integer in the range: a range of 1 to 4 needs 4 points.
      EXPECT_EQ(static_cast<double>(lilv_scale_points_size(points)), p.Max() - p.Min() + 1);
      LILV_FOREACH(scale_points, it, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, it);
        const float v = lilv_node_as_float(lilv_scale_point_get_value(point));
        // Each point's label must be the parameter's display text for that point's value.
        EXPECT_EQ(lilv_node_as_string(lilv_scale_point_get_label(point)), p.DisplayText(v));
      }
    } else {
      // Ports that are not enumerations carry no scale points.
      EXPECT_EQ(points, nullptr);
    }
    lilv_scale_points_free(points);
  }
  // Nodes made by `w.Uri` are released by the test once it is done with them.
  for (LilvNode* n : {control, input, integer, toggled, enumeration}) lilv_node_free(n);
}

TEST_P(Description, SymbolsAreReadableAndTellTheResonanceApart) {
  ASSERT_NE(plugin, nullptr);
  const uint32_t first = kFixedPorts[GetParam()];
  auto symbol = [&](int idx) {
    return std::string(lilv_node_as_string(
        lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, first + static_cast<uint32_t>(idx)))));
  };
  // The expected symbols are lower-case with underscores. Source 0's parameters use "master",
  // sources 1 to 8 use "srcN", and the two resonance parameters get distinct names.
  EXPECT_EQ(symbol(kMixPercent), "mix_percent");
  EXPECT_EQ(symbol(kActiveSource), "active_source");
  EXPECT_EQ(symbol(SourceParamIndex(0, kSourceAzimuth)), "master_azimuth");
  EXPECT_EQ(symbol(SourceParamIndex(1, kSourceResonantFrequency)), "src1_resonant_frequency");
  EXPECT_EQ(symbol(SourceParamIndex(1, kSourceResonantQ)), "src1_resonant_q");
  EXPECT_EQ(symbol(SourceParamIndex(8, kSourceFutureParam2)), "src8_future_param_2");
  EXPECT_EQ(symbol(kOversampleFactor), "oversample_factor");
}

TEST_P(Description, LatencyTimeAndUnits) {
  ASSERT_NE(plugin, nullptr);
  Lv2World& w = Lv2World::Get();
  LilvNode* latency = w.Uri(LV2_CORE__latency);
  LilvNode* reports = w.Uri(LV2_CORE__reportsLatency);
  LilvNode* output = w.Uri(LILV_URI_OUTPUT_PORT);
  // The latency must be an output port designated lv2:latency that also carries reportsLatency.
  const LilvPort* port = lilv_plugin_get_port_by_designation(plugin, output, latency);
  lilv_node_free(output);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(lilv_port_has_property(plugin, port, reports));
  EXPECT_TRUE(lilv_plugin_has_latency(plugin));
  LilvNode* position = w.Uri(LV2_TIME__Position);
  LilvNode* atomPort = w.Uri(LV2_ATOM__AtomPort);
  int timePorts = 0;
  for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
    const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
    if (lilv_port_is_a(plugin, p, atomPort) && lilv_port_supports_event(plugin, p, position)) ++timePorts;
  }
  // Exactly one atom port accepts time:Position events.
  EXPECT_EQ(timePorts, 1);
  // Units where LV2 has one.
  struct UnitCase {
    int idx;
    const char* unit;
  };
  LilvNode* unitKey = w.Uri(LV2_UNITS__unit);
  for (UnitCase c : {UnitCase{kGain, LV2_UNITS__db}, UnitCase{kMixPercent, LV2_UNITS__pc},
                     UnitCase{kYaw, LV2_UNITS__degree}, UnitCase{SourceParamIndex(1, kSourceDelay), LV2_UNITS__ms},
                     UnitCase{SourceParamIndex(1, kSourceDistance), LV2_UNITS__m},
                     UnitCase{SourceParamIndex(1, kSourceModulationRate), LV2_UNITS__hz},
                     UnitCase{SourceParamIndex(1, kSourceHighCut), LV2_UNITS__khz}}) {
    // The port index depends on the variant, because the stereo and mono plug-ins have different
    // numbers of fixed ports.
    const LilvPort* p = lilv_plugin_get_port_by_index(plugin, kFixedPorts[GetParam()] + static_cast<uint32_t>(c.idx));
    LilvNodes* units = lilv_port_get_value(plugin, p, unitKey);
    ASSERT_NE(units, nullptr) << c.idx;
    // Only the first unit node is compared, as a URI string.
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), c.unit) << c.idx;
    lilv_nodes_free(units);
  }
  for (LilvNode* n : {latency, reports, position, atomPort, unitKey}) lilv_node_free(n);
}

INSTANTIATE_TEST_SUITE_P(StereoAndMono, Description, ::testing::Values(0, 1));

// Presets are checked only on the stereo plug-in.
TEST(Presets, EveryProgramWithItsNameBankAndValues) {
  Lv2World& w = Lv2World::Get();
  const LilvPlugin* plugin = w.Plugin(OVRA_LV2_URI);
  ASSERT_NE(plugin, nullptr);
  Ovra reference(nullptr);
  LilvNode* presetClass = w.Uri(LV2_PRESETS__Preset);
  LilvNode* label = w.Uri(LILV_NS_RDFS "label");
  LilvNode* bank = w.Uri(LV2_PRESETS__bank);
  LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
  ASSERT_NE(presets, nullptr);
  // lilv must find exactly the preset table's number of presets related to the plug-in.
  EXPECT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(kNumPresets));
  const auto& table = PresetTable();
  std::set<std::string> seen;
  test::UridMap urids;
  LILV_FOREACH(nodes, it, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, it);
    // The preset's own resource is loaded before its label, bank and port values are read.
    lilv_world_load_resource(w.world, preset);
    LilvNode* name = lilv_world_get(w.world, preset, label, nullptr);
    ASSERT_NE(name, nullptr);
    const std::string text = lilv_node_as_string(name);
    lilv_node_free(name);
    int slot = -1;
    // A label is matched to a table slot by name. The seen set below rejects duplicate labels, so
    // at most one slot matches.
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].name == text) slot = static_cast<int>(i);
    }
    ASSERT_GE(slot, 0) << text;
    SCOPED_TRACE(text);
    EXPECT_TRUE(seen.insert(text).second);
    LilvNode* bankNode = lilv_world_get(w.world, preset, bank, nullptr);
    ASSERT_NE(bankNode, nullptr);
    LilvNode* bankName = lilv_world_get(w.world, bankNode, label, nullptr);
    ASSERT_NE(bankName, nullptr);
    // The bank's label must be the category name of the matching table entry.
    EXPECT_STREQ(lilv_node_as_string(bankName),
                 kPresetCategoryNames[static_cast<size_t>(table[static_cast<size_t>(slot)].category)]);
    lilv_node_free(bankName);
    lilv_node_free(bankNode);

    // Every parameter but "Mix percent", as the single-precision port value.
    LilvState* state = lilv_state_new_from_world(w.world, &urids.map, preset);
    ASSERT_NE(state, nullptr);
    struct Values {
      Ovra* plugin;
      std::map<std::string, float> bySymbol;
    } values{&reference, {}};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
          // Only float-sized port values are recorded, keyed by port symbol.
          if (size == sizeof(float)) static_cast<Values*>(user)->bySymbol[symbol] = *static_cast<const float*>(value);
        },
        &values);
    lilv_state_free(state);
    const std::vector<double> expected = PresetValues(reference, slot);
    // The count is kNumParams - 1 because the presets carry every parameter except mix_percent.
    EXPECT_EQ(values.bySymbol.size(), static_cast<size_t>(kNumParams - 1));
    EXPECT_EQ(values.bySymbol.count("mix_percent"), 0u);
    for (int i = 0; i < kNumParams; ++i) {
      if (i == kMixPercent) continue;
      const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(
          plugin, lilv_plugin_get_port_by_index(plugin, kFixedPorts[0] + static_cast<uint32_t>(i))));
      ASSERT_EQ(values.bySymbol.count(symbol), 1u) << symbol;
      // Values are compared as floats, the precision of an LV2 control port.
      EXPECT_EQ(values.bySymbol[symbol], static_cast<float>(expected[static_cast<size_t>(i)])) << symbol;
    }
  }
  // With no duplicates and every label found in the table, this count means each table preset
  // appears once.
  EXPECT_EQ(seen.size(), table.size());
  lilv_nodes_free(presets);
  for (LilvNode* n : {presetClass, label, bank}) lilv_node_free(n);
}

}  // namespace
}  // namespace ovra
