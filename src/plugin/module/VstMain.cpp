// The module's entry points. Hosts look up "VSTPluginMain" (older ones "main")
// and call it once per instance with their callback.

#include "platform/VstPlugin.h"
#include "plugin/Ovra.h"

namespace {

ovra::vst::Effect* CreateOvra(ovra::vst::HostCallback host) {
  return ovra::VstPlugin::Create(host, [](ovra::PluginHost* h) { return std::make_unique<ovra::Ovra>(h); });
}

}  // namespace

extern "C" {

// Any thread (hosts usually the main thread); safe to call concurrently.
__attribute__((visibility("default"))) ovra::vst::Effect* VSTPluginMain(ovra::vst::HostCallback host) {
  return CreateOvra(host);
}

// The old entry name, exported under the symbol "main" (C++ reserves the name).
__attribute__((visibility("default"))) ovra::vst::Effect* OvraLegacyMain(ovra::vst::HostCallback host) __asm__("main");
ovra::vst::Effect* OvraLegacyMain(ovra::vst::HostCallback host) { return CreateOvra(host); }

}
