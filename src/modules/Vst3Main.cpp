// The VST3 module's entry points: GetPluginFactory everywhere, beside
// ModuleEntry/ModuleExit on Linux and InitDll/ExitDll on Windows. The
// factory offers Ovra's processor and controller classes, whose ids follow
// the rule for plug-ins that replace a VST 2.4 version (the VST 2.4 unique
// id and name), so that hosts load this build for sessions of the other.

#include <cctype>

#include "formats/vst3/Vst3Plugin.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"
#include "plugin/Presets.h"

namespace {

using namespace ovra;

const Vst3Module& Module() {
  static const Vst3Module module = [] {
    Vst3Module m;
    m.info = OvraIdentity();
    m.make = [](PluginHost* host) { return std::make_unique<Ovra>(host, MakeOvraEditor); };
    m.subCategories = "Fx|Delay|Spatial";
    m.programCategory = [](int program) -> std::string {
      const std::vector<PresetDefinition>& table = PresetTable();
      if (program < 0 || program >= static_cast<int>(table.size())) return {};
      return kPresetCategoryNames[static_cast<size_t>(table[static_cast<size_t>(program)].category)];
    };
    char lower[16] = {};
    for (size_t i = 0; i + 1 < sizeof lower && i < m.info.effectName.size(); ++i) {
      lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m.info.effectName[i])));
    }
    m.processorId = vst3::ClassIdFromVst2(m.info.uniqueId, lower, false);
    m.controllerId = vst3::ClassIdFromVst2(m.info.uniqueId, lower, true);
    return m;
  }();
  return module;
}

}  // namespace

#ifdef _WIN32
#define OVRA_EXPORT  // the module-definition file names the exports
#else
#define OVRA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The entry points hosts look up by name.
OVRA_EXPORT ovra::vst3::IPluginFactory* OVRA_VST3_CALL GetPluginFactory();
#ifdef _WIN32
OVRA_EXPORT bool InitDll();
OVRA_EXPORT bool ExitDll();
#else
OVRA_EXPORT bool ModuleEntry(void*);
OVRA_EXPORT bool ModuleExit();
#endif

// Any thread; hosts release what they get, the factory lives on.
OVRA_EXPORT ovra::vst3::IPluginFactory* OVRA_VST3_CALL GetPluginFactory() {
  try {
    return ovra::Vst3Factory(&Module());
  } catch (...) {
    return nullptr;
  }
}

#ifdef _WIN32
// Once after loading and before unloading; nothing to set up or tear down.
OVRA_EXPORT bool InitDll() { return true; }
OVRA_EXPORT bool ExitDll() { return true; }
#else
OVRA_EXPORT bool ModuleEntry(void*) { return true; }
OVRA_EXPORT bool ModuleExit() { return true; }
#endif
}
