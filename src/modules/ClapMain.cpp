// The CLAP module's one export, "clap_entry": the plug-in factory with Ovra's
// descriptor, and the preset-discovery factory listing the built-in presets
// by category.

#include <cstring>
#include <string>

#include "formats/clap/ClapPlugin.h"
#include "formats/clap/ClapPresetDiscovery.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"
#include "plugin/Presets.h"

namespace {

using namespace ovra;

// The descriptor's strings, made once (any thread: a function-local static).
struct Identity {
  Identity() {
    const PluginInfo info = OvraIdentity();
    name = info.effectName;
    vendor = info.vendorName;
    const int32_t v = info.vendorVersion;
    // vendorVersion packs major, minor and patch into one integer: bits 16 and up, bits 8 to 15,
    // and the low 8 bits. For example, 0x010203 becomes "1.2.3".
    version = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
    // The descriptor stores c_str() pointers into the member strings. They stay valid because the
    // only Identity is the never-moved static in Ident().
    descriptor = {clap::kVersion,
                  OVRA_CLAP_ID,
                  name.c_str(),
                  vendor.c_str(),
                  "",
                  "",
                  "",
                  version.c_str(),
                  "Stereo spatial multi-tap echo",
                  kFeatures};
  }
  // The feature list must end with nullptr, because readers walk it until they reach the null.
  static constexpr const char* kFeatures[] = {"audio-effect", "delay", "stereo", nullptr};
  std::string name;
  std::string vendor;
  std::string version;
  clap::PluginDescriptor descriptor{};
};

const Identity& Ident() {
  // The function-local static is built once, thread-safely, on first use. Every call then returns
  // this same descriptor.
  static const Identity identity;
  return identity;
}

// The presets as hosts list them: slot order, one collection per category.
const ClapPresetCatalog& Catalog() {
  static const ClapPresetCatalog catalog = [] {
    ClapPresetCatalog c;
    c.pluginId = OVRA_CLAP_ID;
    c.providerId = std::string(OVRA_CLAP_ID) + ".presets";
    c.providerName = Ident().name + " presets";
    c.vendor = Ident().vendor;
    c.locationName = Ident().name + " factory presets";
    for (const char* category : kPresetCategoryNames) {
      std::string id = category;
      // Only ASCII capitals are lowered. For example, a category "Wide" yields the collection id
      // OVRA_CLAP_ID ".presets.wide".
      for (char& ch : id) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      c.collections.push_back({std::string(OVRA_CLAP_ID) + ".presets." + id, category});
    }
    for (const PresetDefinition& preset : PresetTable()) {
      // The category's integer value indexes the collections, which were pushed above in
      // kPresetCategoryNames order.
      c.presets.push_back({std::string(preset.name), static_cast<int>(preset.category)});
    }
    return c;
  }();
  return catalog;
}

uint32_t OVRA_CLAP_CALL PluginCount(const clap::PluginFactory*) { return 1; }

const clap::PluginDescriptor* OVRA_CLAP_CALL PluginDescriptor(const clap::PluginFactory*, uint32_t index) {
  // Building Ident() can throw. A null result is returned instead, so no exception crosses the C
  // boundary.
  try {
    return index == 0 ? &Ident().descriptor : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// Main thread.
const clap::Plugin* OVRA_CLAP_CALL CreatePlugin(const clap::PluginFactory*, const clap::Host* host, const char* id) {
  if (!id || std::strcmp(id, OVRA_CLAP_ID) != 0) return nullptr;
  try {
    // The lambda is called to make each new Ovra instance, which gets the editor factory.
    return ClapPlugin::Create(host, &Ident().descriptor,
                              [](PluginHost* h) { return std::make_unique<Ovra>(h, MakeOvraEditor); });
  } catch (...) {
    return nullptr;
  }
}

constexpr clap::PluginFactory kPluginFactory{&PluginCount, &PluginDescriptor, &CreatePlugin};

// Main thread. Nothing to set up: the presets and tables are built on first use.
bool OVRA_CLAP_CALL EntryInit(const char*) { return true; }
void OVRA_CLAP_CALL EntryDeinit() {}

// Any thread.
const void* OVRA_CLAP_CALL EntryFactory(const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, clap::kPluginFactoryId) == 0) return &kPluginFactory;
  // The current and compat preset-discovery ids get the same factory. Catalog is passed as a
  // function, so the catalog is built only when first asked for.
  if (std::strcmp(id, clap::kPresetDiscoveryFactoryId) == 0 ||
      std::strcmp(id, clap::kPresetDiscoveryFactoryIdCompat) == 0) {
    return ClapPresetDiscoveryFactory(&Catalog);
  }
  return nullptr;
}

}  // namespace

#ifdef _WIN32
#define OVRA_EXPORT  // the module-definition file names the export
#else
// Default visibility keeps clap_entry exported even when the build hides symbols by default.
#define OVRA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
OVRA_EXPORT extern const ovra::clap::PluginEntry clap_entry;
// Hosts find clap_entry by name. The extern "C" block keeps that name unmangled.
const ovra::clap::PluginEntry clap_entry{ovra::clap::kVersion, &EntryInit, &EntryDeinit, &EntryFactory};
}
