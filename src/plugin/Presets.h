#pragma once
// The built-in presets: 110 slots in seven categories. Each preset is defined
// by its differences from "Default" (slot 0), parameters named as the host
// sees them and values in their own units, so the table reads like a list of
// knob settings. Names are resolved to indices when the presets are made.

#include <array>
#include <string_view>
#include <vector>

namespace ovra {

class PluginBase;

enum PresetCategory : int {
  kBasics = 0,
  kFusers,
  kAttackers,
  kResonators,
  kShimmers,
  kDistorters,
  kFiltration,
};

inline constexpr int kNumPresetCategories = 7;
inline constexpr std::array<const char*, kNumPresetCategories> kPresetCategoryNames{
    "Basics", "Fusers", "Attackers", "Resonators", "Shimmers", "Distorters", "Filtration"};

// One parameter value of a preset. `parameter` is the host name, e.g.
// "Source 1 Azimuth"; a name shared by two parameters of a source is told
// apart by the unit label in brackets: "Source 1 Resonant Frequency [kHz]" is
// the frequency, "Source 1 Resonant Frequency [Q.]" the resonance amount.
struct PresetChange {
  std::string_view parameter;
  double value;
};

struct PresetDefinition {
  std::string_view name;
  PresetCategory category;
  std::vector<PresetChange> changes;  // for "Default": against the registered defaults
};

// The 110 presets in slot order.
const std::vector<PresetDefinition>& PresetTable();

// Index of the parameter a preset names: a host name that only one parameter
// carries, or "name [label]". -1 when nothing (or more than one) matches.
int FindParameterIndex(const PluginBase& plugin, std::string_view name);

// The NParams() plain values of preset `slot`: every registered default, the
// differences of "Default", then those of the preset itself. Throws
// std::invalid_argument for a slot outside the table or a parameter name that
// does not resolve (the preset tests rule both out).
std::vector<double> PresetValues(const PluginBase& plugin, int slot);

// Category of a preset from its name: the letter after the source count in
// the parenthesis ("(4F) Stage" is a Fuser); names without one are Basics.
inline PresetCategory CategoryOfPresetName(std::string_view name) {
  if (name.size() < 3 || name[0] != '(' || name[1] < '0' || name[1] > '9') return kBasics;
  switch (name[2]) {
    case 'F':
      return kFusers;
    case 'A':
      return kAttackers;
    case 'R':
      return kResonators;
    case 'M':
      return kShimmers;
    case 'D':
      return kDistorters;
    case 'T':
      return kFiltration;
    default:
      return kBasics;
  }
}

}  // namespace ovra
