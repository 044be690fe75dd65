// The LV2 module's entry point: hosts call lv2_descriptor with 0, 1, ... until
// it returns null. Index 0 is the stereo plug-in, 1 the mono one.

#include <lv2/core/lv2.h>

#include "formats/lv2/Lv2Plugin.h"
#include "plugin/Ovra.h"
#include "modules/lv2/OvraLv2.h"

namespace {

using ovra::lv2::Lv2Plugin;
using ovra::lv2::PluginConfig;

// values is indexed by the Meter enum, four entries in all. The relaxed loads only read the
// current display values and impose no ordering on other memory.
void ReadMeters(const ovra::PluginBase& plugin, float* values) {
  // The module's factory builds an Ovra and nothing else.
  const auto& ovra = static_cast<const ovra::Ovra&>(plugin);
  values[ovra::lv2::kLevelLeft] = ovra.MeterL().slowDisplay.load(std::memory_order_relaxed);
  values[ovra::lv2::kLevelRight] = ovra.MeterR().slowDisplay.load(std::memory_order_relaxed);
  values[ovra::lv2::kPeakLeft] = ovra.MeterL().peakDisplay.load(std::memory_order_relaxed);
  values[ovra::lv2::kPeakRight] = ovra.MeterR().peakDisplay.load(std::memory_order_relaxed);
}

// The factory builds a fresh Ovra for each instance, using the host object it is handed. The
// config also carries the URI, the port layout and the meter reader.
PluginConfig Config(const char* uri, const ovra::lv2::PortLayout& ports) {
  PluginConfig c;
  c.uri = uri;
  c.ports = ports;
  c.factory = [](ovra::PluginHost* host) { return std::make_unique<ovra::Ovra>(host); };
  c.readMeters = &ReadMeters;
  return c;
}

// A function-local static is built once, on the first call, with initialisation that is
// thread-safe under the language rules, and every stereo instance then shares it.
const PluginConfig& StereoConfig() {
  static const PluginConfig config = Config(ovra::lv2::kStereoUri, ovra::lv2::kStereoPorts);
  return config;
}

const PluginConfig& MonoConfig() {
  static const PluginConfig config = Config(ovra::lv2::kMonoUri, ovra::lv2::kMonoPorts);
  return config;
}

// The descriptor and bundle path go unused; only the sample rate and features reach the shared
// instantiation.
LV2_Handle InstantiateStereo(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Lv2Plugin::Instantiate(StereoConfig(), rate, features);
}

LV2_Handle InstantiateMono(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Lv2Plugin::Instantiate(MonoConfig(), rate, features);
}

// Each descriptor pairs a URI with the instantiate function bound to its own config.
const LV2_Descriptor kStereo = Lv2Plugin::Descriptor(ovra::lv2::kStereoUri, &InstantiateStereo);
const LV2_Descriptor kMono = Lv2Plugin::Descriptor(ovra::lv2::kMonoUri, &InstantiateMono);

}  // namespace

// Any thread.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  switch (index) {
    case 0:
      return &kStereo;
    case 1:
      return &kMono;
    default:
      return nullptr;
  }
}
