// The LV2 editor module's entry point: one X11 editor for the stereo and the
// mono plug-in (their parameter ports are the same).

#include <lv2/ui/ui.h>

#include <string_view>

#include "formats/lv2/Lv2Ui.h"
#include "modules/OvraEditorFactory.h"
#include "modules/lv2/OvraLv2.h"
#include "plugin/Ovra.h"

namespace {

using ovra::lv2::Lv2Ui;
using ovra::lv2::UiConfig;

// The bridge's instance is the Ovra the factory below builds.
ovra::Ovra& AsOvra(ovra::PluginBase& plugin) { return static_cast<ovra::Ovra&>(plugin); }

void ShowMeter(ovra::PluginBase& plugin, int meter, float value) {
  ovra::Ovra& o = AsOvra(plugin);
  switch (meter) {
    case ovra::lv2::kLevelLeft:
      o.MeterL().slowDisplay.store(value, std::memory_order_relaxed);
      break;
    case ovra::lv2::kLevelRight:
      o.MeterR().slowDisplay.store(value, std::memory_order_relaxed);
      break;
    case ovra::lv2::kPeakLeft:
      o.MeterL().peakDisplay.store(value, std::memory_order_relaxed);
      break;
    case ovra::lv2::kPeakRight:
      o.MeterR().peakDisplay.store(value, std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

const UiConfig& Config() {
  static const UiConfig config = [] {
    UiConfig c;
    c.uri = ovra::lv2::kUiUri;
    c.ports = ovra::lv2::kStereoPorts;
    c.factory = [](ovra::PluginHost* host) { return std::make_unique<ovra::Ovra>(host, ovra::MakeOvraEditor); };
    c.showMeter = &ShowMeter;
    return c;
  }();
  return config;
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  // The mono plug-in has one audio port less on each side: its parameter
  // ports start two earlier.
  if (pluginUri && std::string_view(pluginUri) == ovra::lv2::kMonoUri) {
    static const UiConfig mono = [] {
      UiConfig c = Config();
      c.ports = ovra::lv2::kMonoPorts;
      return c;
    }();
    return Lv2Ui::Instantiate(mono, write, controller, widget, features);
  }
  return Lv2Ui::Instantiate(Config(), write, controller, widget, features);
}

const LV2UI_Descriptor kUi = Lv2Ui::Descriptor(ovra::lv2::kUiUri, &Instantiate);

}  // namespace

// Any thread.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kUi : nullptr;
}
