// The module as a host sees it: exported symbols, identity, the 251
// parameters with their names, labels, defaults and display texts.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ModuleFixture.h"
#include "Module.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Ovra.h"

namespace ovra {
namespace {

using test::LoadOvra;

TEST(Module, ExportsOnlyTheEntryPoints) {
  std::string error;
  // The module is opened by path, and the lookups below ask it for exported symbols by name.
  const std::shared_ptr<hosts::Module> module = hosts::Module::Open(OVRA_MODULE_PATH, error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(module->Symbol("VSTPluginMain"), nullptr);
  EXPECT_NE(module->Symbol("main"), nullptr);
  // Our own classes stay inside the module.
  EXPECT_EQ(module->Symbol("_ZN4ovra10PluginBase16HostSetParameterEid"), nullptr);
  EXPECT_EQ(module->Symbol("_ZN4ovra12OvraIdentityEv"), nullptr);
}

TEST(Module, Identity) {
  auto host = LoadOvra();
  vst::Effect& e = host->Effect();
  EXPECT_EQ(e.magic, vst::kEffectMagic);
  EXPECT_EQ(host->EffectName(), "Ovra");
  EXPECT_EQ(host->ProductName(), "");
  EXPECT_EQ(host->VendorName(), OVRA_VENDOR_NAME);
  EXPECT_EQ(host->Dispatch(vst::effGetVendorVersion), 10000);
  EXPECT_EQ(e.version, 10000);
  // The unique id is the four-character code built from OVRA_PLUGIN_ID.
  EXPECT_EQ(e.uniqueId, FourCharCode(OVRA_PLUGIN_ID));
  // 251 = 9 global parameters + 9 source blocks of 26 (indices 9 to 242) + 8 trailing parameters
  // (243 to 250).
  EXPECT_EQ(e.numParams, 251);
  EXPECT_EQ(e.numPrograms, 110);
  EXPECT_EQ(e.numInputs, 2);
  EXPECT_EQ(e.numOutputs, 2);
  EXPECT_TRUE(e.flags & vst::kFlagCanReplacing);
  EXPECT_TRUE(e.flags & vst::kFlagCanDoubleReplacing);
  EXPECT_TRUE(e.flags & vst::kFlagHasEditor);
  EXPECT_FALSE(e.flags & vst::kFlagProgramChunks);  // hosts save the parameters
  EXPECT_FALSE(e.flags & vst::kFlagIsSynth);
  EXPECT_EQ(host->Dispatch(vst::effGetVstVersion), 2400);
  // A canDo answer of -1 means "cannot", 1 means "can"; MIDI input is refused while the mono
  // 1in1out layout is accepted.
  EXPECT_EQ(host->Dispatch(vst::effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), -1);
  EXPECT_EQ(host->Dispatch(vst::effCanDo, 0, 0, const_cast<char*>("1in1out")), 1);
  vst::Rect* rect = nullptr;
  // effEditGetRect writes a pointer to the editor rectangle through the ptr argument, so the
  // address of `rect` is passed and it must come back non-null.
  ASSERT_EQ(host->Dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right - rect->left, 400);
  EXPECT_EQ(rect->bottom - rect->top, 600);
}

// One global or trailing parameter: its index, the expected name and label, and the display text
// of its default.
struct GlobalCase {
  int index;
  const char* name;
  const char* label;
  const char* defaultDisplay;
};

TEST(Module, GlobalAndTrailingParameters) {
  // Indices 0 to 8 and 243 to 250 are the parameters outside the per-source blocks.
  const GlobalCase cases[] = {
      {0, "Mix percent", "%", "100"},
      {1, "Gain", "dB", "0"},
      {2, "Tremolo", "Hz", "0.0"},
      {3, "Swirl percent", "%", "0"},
      {4, "Yaw", "Degrees", "0"},
      {5, "Pitch", "Degrees", "0"},
      {6, "Split Processing", "Mode", "L/R"},
      {7, "Binaural Mode", "Mode", "HRTF-1"},
      {8, "Active Source", "Index", "*"},
      {243, "Dummy var", "none", "0.0"},
      {244, "Dummy Var 2", "", "off"},
      {245, "Oversample Factor", "Selection", "OS4"},
      {246, "Future Param 1", "none", "0.0"},
      {250, "Future Param 5", "none", "0.0"},
  };
  auto host = LoadOvra();
  for (const GlobalCase& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(host->ParamName(c.index), c.name);
    EXPECT_EQ(host->ParamLabel(c.index), c.label);
    EXPECT_EQ(host->ParamDisplay(c.index), c.defaultDisplay);
  }
}

// offset is the position inside a source's 26-parameter block; suffix follows the source prefix in
// the name.
struct SourceCase {
  int offset;
  const char* suffix;
  const char* label;
};

TEST(Module, PerSourceParameters) {
  const SourceCase cases[] = {
      {0, " Azimuth", "Degrees"},
      {1, " Elevation", "Degrees"},
      {2, " Distance", "Meters"},
      {3, " Delay", "ms"},
      {4, " Spread", "%"},
      {5, " Force Overdrive", "amt."},
      {6, " Mute", "Flag"},
      {7, " Link", "Flag"},
      {8, " Modulation Rate", "Hz"},
      {9, " Modulation Depth", "Fraction"},
      {10, " Modulation Pitch Shift", "Balance"},
      {11, " Feedback Strength", "%"},
      {12, " Feedback Damp", "dB/sec"},
      {13, " Swell Strength", "%"},
      {14, " Blur Strength", "%"},
      {15, " Attack Bite", "Strength"},
      {16, " Attack Time", "ms"},
      {17, " Softclip Level", "% dB"},
      {18, " Low Cut", "kHz"},
      {19, " High Cut", "kHz"},
      {20, " Resonant Frequency", "kHz"},
      {21, " Resonant Frequency", "Q."},
      {22, " Tempo Sync", "Mode"},
      {23, " Force Mode", "Mode"},
      {24, " Distance Mode", "Mode"},
      {25, " Future Param. 2", "none"},
  };
  auto host = LoadOvra();
  // Block 0 is "Source *", and blocks 1 to 8 are numbered. Index = 9 + 26 * s + offset; for
  // example, Source 8 offset 25 gives 9 + 208 + 25 = 242.
  for (int s = 0; s < 9; ++s) {
    const std::string prefix = s == 0 ? "Source *" : "Source " + std::to_string(s);
    for (const SourceCase& c : cases) {
      const int idx = 9 + 26 * s + c.offset;
      SCOPED_TRACE(idx);
      EXPECT_EQ(host->ParamName(idx), prefix + c.suffix);
      EXPECT_EQ(host->ParamLabel(idx), c.label);
    }
  }
  EXPECT_EQ(host->ParamName(9), "Source * Azimuth");
  EXPECT_EQ(host->ParamName(35), "Source 1 Azimuth");
  EXPECT_EQ(host->ParamName(242), "Source 8 Future Param. 2");
  // "Source * " is 9 characters and "Modulation Pitch Shift" is 22, giving 31.
  EXPECT_EQ(host->ParamName(9 + 10).size(), 31u);  // "Source * Modulation Pitch Shift" fits exactly
}

TEST(Module, PerSourceDefaultsAsDisplayed) {
  // Each array is indexed by source block, with block 0 being "Source *". The defaults differ per
  // source while the checks below them are shared.
  const char* azimuth[] = {"0", "40", "80", "120", "160", "-160", "-120", "-80", "-40"};
  const char* delay[] = {"0", "125", "37", "59", "79", "101", "109", "127", "250"};
  const char* mute[] = {"off", "off", "on", "on", "on", "on", "on", "on", "off"};
  auto host = LoadOvra();
  for (int s = 0; s < 9; ++s) {
    SCOPED_TRACE(s);
    const int base = 9 + 26 * s;
    EXPECT_EQ(host->ParamDisplay(base + 0), azimuth[s]);
    EXPECT_EQ(host->ParamDisplay(base + 2), "1.50");
    EXPECT_EQ(host->ParamDisplay(base + 3), delay[s]);
    EXPECT_EQ(host->ParamDisplay(base + 6), mute[s]);
    EXPECT_EQ(host->ParamDisplay(base + 7), "on");
    EXPECT_EQ(host->ParamDisplay(base + 8), "0.05");
    EXPECT_EQ(host->ParamDisplay(base + 11), "75");
    EXPECT_EQ(host->ParamDisplay(base + 12), "60");
    EXPECT_EQ(host->ParamDisplay(base + 16), "10");
    EXPECT_EQ(host->ParamDisplay(base + 18), "0.02");
    EXPECT_EQ(host->ParamDisplay(base + 19), "16.00");
    EXPECT_EQ(host->ParamDisplay(base + 20), "2.00");
    EXPECT_EQ(host->ParamDisplay(base + 21), "0.00");
    EXPECT_EQ(host->ParamDisplay(base + 22), "Free");
    EXPECT_EQ(host->ParamDisplay(base + 23), "Bright");
    EXPECT_EQ(host->ParamDisplay(base + 24), "Gain");
  }
}

struct NormalisedCase {
  int index;
  float normalised;
  const char* display;
};

TEST(Module, NormalisedValuesAndDisplayTexts) {
  // Each case sets a normalised value and checks the display. Enumerated parameters map step n of
  // N to n / N; for example, Tempo Sync 12/24 is entry 12.
  const NormalisedCase cases[] = {
      {1, 0.5f, "-20"},               // Gain
      {9 + 26 * 3 + 11, 0.5f, "75"},  // Source 3 Feedback Strength
      {9 + 26 * 1 + 3, 0.5f, "503"},  // Source 1 Delay: 502.5 rounds up
      {9 + 26 * 0 + 3, 0.0f, "0"},    // Source * Delay accepts 0 ms
      {9 + 26 * 1 + 3, 0.0f, "5"},    // the echo sources no less than 5 ms
      {9 + 26 * 2 + 6, 0.0f, "off"},  // Mute
      {9 + 26 * 2 + 6, 1.0f, "on"},
      {9 + 26 * 1 + 22, 12.0f / 24, "1/4D"},  // Tempo Sync
      {9 + 26 * 1 + 22, 1.0f, "1/64T"},
      {9 + 26 * 5 + 23, 1.0f, "Loss"},         // Force Mode 11
      {9 + 26 * 5 + 24, 8.0f / 15, "Tilt-H"},  // Distance Mode 8
      {9 + 26 * 5 + 24, 1.0f, "15"},           // beyond the menu: the number
      {7, 0.2f, "HRTF-0"},                     // Binaural Mode 1
      {6, 1.0f, "L-R"},                        // Split Processing 2
      {245, 3.0f / 7, "OS1"},                  // Oversample Factor 3
      {245, 1.0f, "OS4"},                      // 7 acts as factor 4
      {8, 0.5f, "4"},                          // Active Source
      {9 + 26 * 4 + 2, 0.5f, "1.50"},          // Distance, two decimals
      {2, 0.25f, "5.0"},                       // Tremolo, one decimal
      {-1, 0.0f, ""},
  };
  auto host = LoadOvra();
  for (const NormalisedCase& c : cases) {
    // The entry with index -1 only marks the end of the table; the loop stops there and never
    // sends it to the host.
    if (c.index < 0) break;
    SCOPED_TRACE(c.index);
    host->SetParameter(c.index, c.normalised);
    EXPECT_EQ(host->ParamDisplay(c.index), c.display);
  }
}

// Hosts without program chunks save every parameter through getParameter and
// restore it through setParameter: int and bool values must come back exactly.
TEST(Module, ParametersSurviveTheHostsFloatRoundTrip) {
  auto a = LoadOvra();
  auto b = LoadOvra();
  // An Ovra built in-process supplies range and step metadata; a and b are separate instances
  // loaded from the module.
  Ovra reference;
  for (int i = 0; i < 251; ++i) {
    const Parameter* p = reference.GetParam(i);
    // A value on the step grid near two thirds of the range.
    const double steps = std::floor((p->Max() - p->Min()) / p->Step() * 0.67);
    // Values go in as text in their own units, so they land on the step grid exactly.
    a->SetParameterText(i, std::to_string(p->Min() + steps * p->Step()));
  }
  // b receives a's values only as normalised floats, the way a host without chunks saves and
  // restores them.
  for (int i = 0; i < 251; ++i) b->SetParameter(i, a->GetParameter(i));
  for (int i = 0; i < 251; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b->ParamDisplay(i), a->ParamDisplay(i));
  }
}

TEST(Module, TextEntrySetsValuesInTheirOwnUnits) {
  auto host = LoadOvra();
  EXPECT_TRUE(host->SetParameterText(1, "-6"));
  EXPECT_EQ(host->ParamDisplay(1), "-6");
  EXPECT_TRUE(host->SetParameterText(9 + 26 + 22, "1/8T"));
  EXPECT_EQ(host->ParamDisplay(9 + 26 + 22), "1/8T");
  EXPECT_TRUE(host->SetParameterText(9 + 26 + 6, "on"));
  EXPECT_EQ(host->ParamDisplay(9 + 26 + 6), "on");
  // 99 is above Gain's range and is clamped to 20 rather than rejected. Unparsable text returns
  // false and leaves the value alone.
  EXPECT_TRUE(host->SetParameterText(1, "99"));  // clamped to the range
  EXPECT_EQ(host->ParamDisplay(1), "20");
  EXPECT_FALSE(host->SetParameterText(1, "loud"));
  EXPECT_EQ(host->ParamDisplay(1), "20");
}

TEST(Module, ProgramsCarryNamesAndTheDefaultPreset) {
  auto host = LoadOvra();
  EXPECT_EQ(host->ProgramName(0), "Default");
  EXPECT_EQ(host->Dispatch(vst::effGetProgram), 0);
  // Construction leaves the registered defaults in place, not the preset's.
  EXPECT_EQ(host->ParamDisplay(35), "40");
  host->Dispatch(vst::effSetProgram, 0, 0);
  // Selecting program 0 applies the stored preset value 39.999998, which normalises over a
  // 360-degree span from -180 to (39.999998 + 180) / 360.
  EXPECT_NEAR(host->GetParameter(35), (39.999998 + 180.0) / 360.0, 1e-7);
}

}  // namespace
}  // namespace ovra
