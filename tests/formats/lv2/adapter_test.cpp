// The LV2 layer's conversion of port values: a single-precision port value
// reaches its parameter as the decimal number it stands for (0.1f as 0.1, as
// the same text typed into a host), reads back as the same float, and takes
// no allocation.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <random>

#include "formats/lv2/Lv2Plugin.h"
#include "plugin/Ovra.h"

namespace ovra {
namespace {

TEST(Lv2Adapter, PortValuesReachTheParametersAsTheirDecimals) {
  Ovra plugin(nullptr);
  std::mt19937 rng(1);
  for (int i = 0; i < plugin.NParams(); ++i) {
    const Parameter& p = *plugin.GetParam(i);
    SCOPED_TRACE(p.Name());
    std::uniform_real_distribution<float> any(static_cast<float>(p.Min()), static_cast<float>(p.Max()));
    for (int n = 0; n < 200; ++n) {
      const float v = any(rng);
      lv2::Lv2Plugin::ApplyPortValue(plugin, i, v);
      char text[32];
      *std::to_chars(text, text + 31, v).ptr = '\0';
      double expected = std::strtod(text, nullptr);
      if (p.Type() != ParamType::Double) expected = std::floor(expected + 0.5);
      ASSERT_EQ(p.Value(), p.Clamp(expected)) << text;
      if (p.Type() == ParamType::Double && v >= p.Min() && v <= p.Max()) {
        ASSERT_EQ(static_cast<float>(p.Value()), v);
      }
    }
  }
}

TEST(Lv2Adapter, DecimalPortValuesAreTheDecimals) {
  // Where the normalised form would miss them: small values in wide ranges.
  Ovra plugin(nullptr);
  struct Case {
    int idx;
    float port;
    double value;
  };
  for (Case c :
       {Case{kYaw, 0.001f, 0.001}, Case{kGain, -0.1f, -0.1}, Case{SourceParamIndex(1, kSourceDistance), 1.15f, 1.15},
        Case{SourceParamIndex(0, kSourceDistance), 2.435973f, 2.435973},
        Case{SourceParamIndex(1, kSourceDelay), 203.4f, 203.0}, Case{kSplitProcessing, 1.6f, 2.0},
        Case{SourceParamIndex(1, kSourceMute), 1.0f, 1.0}, Case{kGain, 1e9f, 20.0}}) {
    lv2::Lv2Plugin::ApplyPortValue(plugin, c.idx, c.port);
    EXPECT_EQ(plugin.GetParam(c.idx)->Value(), c.value) << plugin.GetParam(c.idx)->Name();
  }
  const Parameter& yaw = *plugin.GetParam(kYaw);
  EXPECT_NE(yaw.FromNormalized(yaw.ToNormalized(0.001)), 0.001);  // why not the normalised form
}

}  // namespace
}  // namespace ovra
