// The module's entry points. Hosts look up "VSTPluginMain" (older ones "main")
// and call it once per instance with their callback. The module embeds
// Ovra's own editor.

#include "formats/vst2/VstPlugin.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"

namespace {

ovra::vst::Effect* CreateOvra(ovra::vst::HostCallback host) {
  return ovra::VstPlugin::Create(
      host, [](ovra::PluginHost* h) { return std::make_unique<ovra::Ovra>(h, ovra::MakeOvraEditor); });
}

}  // namespace

#ifdef _WIN32
#define OVRA_EXPORT  // the module-definition file exports the entry points
#else
#define OVRA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The entry points hosts look up by name.
OVRA_EXPORT ovra::vst::Effect* VSTPluginMain(ovra::vst::HostCallback host);

// Any thread (hosts usually the main thread); safe to call concurrently.
OVRA_EXPORT ovra::vst::Effect* VSTPluginMain(ovra::vst::HostCallback host) { return CreateOvra(host); }

// The old entry name, exported under the symbol "main" (C++ reserves the name).
OVRA_EXPORT ovra::vst::Effect* OvraLegacyMain(ovra::vst::HostCallback host) __asm__("main");
ovra::vst::Effect* OvraLegacyMain(ovra::vst::HostCallback host) { return CreateOvra(host); }
}
