// The parameter store: normalisation and rounding, clamping, display texts and
// the value -> text -> value round trip.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Parameter.h"

namespace ovra {
namespace {

TEST(Parameter, DisplayDecimalsFollowTheStep) {
  // The decimals follow the step's fractional digits: 0.05 and 0.01 give 2, 2.5 gives 1, and 1e-9
  // stops at 6.
  const std::pair<double, int> cases[] = {{1.0, 0}, {0.1, 1}, {0.05, 2}, {0.01, 2}, {0.001, 3}, {1e-9, 6}, {2.5, 1}};
  for (auto [step, decimals] : cases) EXPECT_EQ(DecimalsForStep(step), decimals) << step;
}

TEST(Parameter, NormalisationOfDoubleIntAndBool) {
  Parameter gain;
  gain.InitDouble("Gain", 0, -60, 20, 1, "dB");
  // With a range of -60 to 20 the span is 80: 0.5 gives -60 + 40 = -20, 0 maps to 60 / 80 = 0.75,
  // and 0.503 gives -60 + 40.24.
  EXPECT_DOUBLE_EQ(gain.FromNormalized(0.5), -20.0);
  EXPECT_DOUBLE_EQ(gain.ToNormalized(0.0), 0.75);
  EXPECT_DOUBLE_EQ(gain.FromNormalized(0.503), -19.76);  // doubles are not rounded to the step

  Parameter delay;
  delay.InitInt("Source 1 Delay", 125, 5, 1000, "ms");
  // The span is 995, so 0.5 gives 5 + 497.5 = 502.5 and 0.25 gives 5 + 248.75 = 253.75, both
  // rounded to whole numbers.
  EXPECT_EQ(delay.FromNormalized(0.5), 503.0);  // 502.5: halves round up
  EXPECT_EQ(delay.FromNormalized(0.0), 5.0);
  EXPECT_EQ(delay.FromNormalized(1.0), 1000.0);
  delay.SetNormalized(0.25);
  EXPECT_EQ(delay.Value(), 254.0);  // 253.75

  Parameter mute;
  mute.InitBool("Mute", false, "Flag");
  // A bool is on from a normalised 0.5 upward.
  EXPECT_EQ(mute.FromNormalized(0.49), 0.0);
  EXPECT_EQ(mute.FromNormalized(0.5), 1.0);
  EXPECT_EQ(mute.DisplayText(0.0), "off");
  EXPECT_EQ(mute.DisplayText(1.0), "on");
}

TEST(Parameter, RangeIsAtLeastOneStepAndValuesAreClamped) {
  Parameter p;
  p.InitDouble("Flat", 0, 1, 1, 0.1, "");
  // When the minimum equals the maximum, the maximum becomes the minimum plus one step, here 1 +
  // 0.1.
  EXPECT_DOUBLE_EQ(p.Max(), 1.1);
  p.Set(5.0);
  EXPECT_DOUBLE_EQ(p.Value(), 1.1);
  p.Set(-5.0);
  EXPECT_DOUBLE_EQ(p.Value(), 1.0);
  p.Set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(p.Value(), 1.0);  // a NaN becomes the minimum
  p.SetNormalized(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(p.Value(), 1.0);
}

TEST(Parameter, DisplayTexts) {
  Parameter distance;
  distance.InitDouble("Distance", 1.5, 0, 3, 0.05, "Meters");
  // A step of 0.05 gives two decimals; a step of 1 gives none, so -179.6 rounds to -180.
  EXPECT_EQ(distance.DisplayText(), "1.50");
  EXPECT_EQ(distance.DisplayText(-0.0001), "0.00");  // clamped; never "-0.00"
  Parameter yaw;
  yaw.InitDouble("Yaw", 0, -180, 180, 1, "Degrees");
  EXPECT_EQ(yaw.DisplayText(-0.3), "0");  // no negative zero
  EXPECT_EQ(yaw.DisplayText(-179.6), "-180");
  Parameter sync;
  sync.InitInt("Tempo Sync", 0, 0, 3, "Mode");
  sync.SetDisplayTexts({"Free", "2/1", "1/1"});
  EXPECT_EQ(sync.DisplayText(2.0), "1/1");
  // Three texts cover the values 0 to 2; any value past the list is shown as its number.
  EXPECT_EQ(sync.DisplayText(3.0), "3");  // beyond the menu: the number
}

TEST(Parameter, ValueToTextToValueRoundTrip) {
  struct Case {
    ParamType type;
    double min, max, step;
  };
  const Case cases[] = {{ParamType::Double, -60, 20, 1},     {ParamType::Double, 0, 3, 0.05},
                        {ParamType::Double, 0.02, 20, 0.01}, {ParamType::Double, 0, 20, 0.1},
                        {ParamType::Int, 5, 1000, 1},        {ParamType::Bool, 0, 1, 1},
                        {ParamType::Int, 0, 24, 1}};
  for (const Case& c : cases) {
    Parameter p;
    if (c.type == ParamType::Double) p.InitDouble("P", c.min, c.min, c.max, c.step, "u");
    if (c.type == ParamType::Int)
      p.InitInt("P", static_cast<int>(c.min), static_cast<int>(c.min), static_cast<int>(c.max), "u");
    if (c.type == ParamType::Bool) p.InitBool("P", false, "u");
    // The 0 to 24 case gets five names, so values 0 to 4 round-trip through names and 5 to 24
    // through numbers.
    if (c.max == 24) p.SetDisplayTexts({"Free", "2/1", "1/1", "1/2", "1/4"});
    // Every step from min to max is tried, for example 1998 steps for 0.02 to 20 by 0.01.
    const int steps = static_cast<int>(std::lround((c.max - c.min) / c.step));
    for (int k = 0; k <= steps; ++k) {
      const double v = p.Clamp(c.min + k * c.step);
      // Starting from NaN, a FromText that returns true without writing a value fails the check
      // below.
      double back = std::numeric_limits<double>::quiet_NaN();
      ASSERT_TRUE(p.FromText(p.DisplayText(v), back)) << p.DisplayText(v);
      ASSERT_NEAR(back, v, 1e-9 * std::max(1.0, std::fabs(v))) << p.DisplayText(v);
    }
  }
}

TEST(Parameter, TextEntryAcceptsLabelsAndRejectsNonsense) {
  Parameter gain;
  gain.InitDouble("Gain", 0, -60, 20, 1, "dB");
  double v = 0;
  // Surrounding spaces and the unit label are accepted, and 100 is clamped to the maximum of 20;
  // empty text, words and "nan" are refused.
  EXPECT_TRUE(gain.FromText(" -6 dB ", v));
  EXPECT_DOUBLE_EQ(v, -6.0);
  EXPECT_TRUE(gain.FromText("100", v));
  EXPECT_DOUBLE_EQ(v, 20.0);
  EXPECT_FALSE(gain.FromText("", v));
  EXPECT_FALSE(gain.FromText("loud", v));
  EXPECT_FALSE(gain.FromText("nan", v));
  Parameter mute;
  mute.InitBool("Mute", false, "Flag");
  // The bool accepts the upper-case "ON" as 1.
  EXPECT_TRUE(mute.FromText("ON", v));
  EXPECT_EQ(v, 1.0);
}

}  // namespace
}  // namespace ovra
