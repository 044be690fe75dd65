// The built-in presets and their categories.
//
// For now only "Default" is defined; the remaining slots are filled with the
// current (default) values under the name "Default" until the full preset
// table is written here.

#include <vector>

#include "plugin/Ovra.h"

namespace ovra {

namespace {

// Every parameter's registered default, in index order.
std::vector<double> DefaultValues(const PluginBase& plugin) {
  std::vector<double> values(static_cast<size_t>(plugin.NParams()));
  for (int i = 0; i < plugin.NParams(); ++i) values[static_cast<size_t>(i)] = plugin.GetParam(i)->Default();
  return values;
}

// Slot counts of the seven categories, in slot order.
constexpr int kCategorySizes[] = {24, 21, 10, 10, 10, 10, 25};

}  // namespace

void Ovra::MakePresets() {
  // "Default": the registered defaults, except seven echo-source azimuths that
  // sit just short of them.
  std::vector<double> values = DefaultValues(*this);
  values[SourceParamIndex(1, kSourceAzimuth)] = 39.999998;
  values[SourceParamIndex(2, kSourceAzimuth)] = 79.999995;
  values[SourceParamIndex(3, kSourceAzimuth)] = 119.999993;
  values[SourceParamIndex(4, kSourceAzimuth)] = 159.99999;
  values[SourceParamIndex(6, kSourceAzimuth)] = -119.999998;
  values[SourceParamIndex(7, kSourceAzimuth)] = -79.999995;
  values[SourceParamIndex(8, kSourceAzimuth)] = -39.999998;
  MakePreset("Default", values);

  // Any slot still free takes the current values.
  MakeDefaultPresets("Default", kNumPresets);

  presetCategories.clear();
  for (int c = 0; c < 7; ++c) presetCategories.insert(presetCategories.end(), kCategorySizes[c], c);
}

}  // namespace ovra
