/*
 * Serves preset discovery for presets that live inside the module, from a catalog reached through
 * a function pointer. ClapPresetDiscoveryFactory stores that function and hands out one constant
 * factory that offers a single provider. The host creates the provider with an indexer. Its init
 * declares the plug-in location and one sound pack per collection, and its metadata call lists
 * every preset under its slot index. Destroy frees the heap Provider that the record points back
 * to.
 */
#include "formats/clap/ClapPresetDiscovery.h"

#include <atomic>
#include <string>

namespace ovra {

namespace {

// Set before kFactory is handed out, so every function reached through the factory finds a
// non-null source when it calls Catalog().
std::atomic<const ClapPresetCatalog& (*)()> catalogSource{nullptr};

// Each created provider owns one of these; record.providerData points back to it so the callbacks
// can recover the indexer, and ProviderDestroy deletes it.
struct Provider {
  clap::PresetProvider record{};
  clap::PresetProviderDescriptor descriptor{};
  const clap::PresetIndexer* indexer = nullptr;
};

const ClapPresetCatalog& Catalog() { return catalogSource.load()(); }

// Built once, on the first call; its strings point into the catalog of that moment, which must
// outlive every provider.
const clap::PresetProviderDescriptor& Descriptor() {
  static const clap::PresetProviderDescriptor descriptor{clap::kVersion, Catalog().providerId.c_str(),
                                                         Catalog().providerName.c_str(), Catalog().vendor.c_str()};
  return descriptor;
}

bool OVRA_CLAP_CALL ProviderInit(const clap::PresetProvider* p) {
  const auto* self = p ? static_cast<const Provider*>(p->providerData) : nullptr;
  if (!self || !self->indexer) return false;
  const clap::PresetIndexer* indexer = self->indexer;
  const ClapPresetCatalog& catalog = Catalog();
  // Without declareLocation the presets cannot be placed anywhere, so init fails; sound packs
  // below are optional and their results ignored.
  if (!indexer->declareLocation) return false;
  const clap::PresetLocation location{clap::kPresetIsFactoryContent, catalog.locationName.c_str(),
                                      clap::kPresetLocationPlugin, nullptr};
  if (!indexer->declareLocation(indexer, &location)) return false;
  if (indexer->declareSoundpack) {
    for (const auto& c : catalog.collections) {
      const clap::PresetSoundpack pack{
          clap::kPresetIsFactoryContent, c.id.c_str(), c.name.c_str(), "", "", catalog.vendor.c_str(), nullptr, 0};
      indexer->declareSoundpack(indexer, &pack);
    }
  }
  return true;
}

void OVRA_CLAP_CALL ProviderDestroy(const clap::PresetProvider* p) {
  if (p) delete static_cast<Provider*>(p->providerData);
}

bool OVRA_CLAP_CALL ProviderMetadata(const clap::PresetProvider* p, uint32_t kind, const char* location,
                                     const clap::PresetMetadataReceiver* receiver) {
  if (!p || !receiver || !receiver->beginPreset) return false;
  // Our one location: inside the plug-in, no path.
  if (kind != clap::kPresetLocationPlugin || location != nullptr) return false;
  const ClapPresetCatalog& catalog = Catalog();
  const clap::UniversalPluginId pluginId{"clap", catalog.pluginId.c_str()};
  for (size_t i = 0; i < catalog.presets.size(); ++i) {
    const auto& preset = catalog.presets[i];
    // The key is the slot index in decimal text, e.g. the fourth preset gets "3".
    const std::string key = std::to_string(i);
    // A refusal from the receiver ends the listing early but still counts as success.
    if (!receiver->beginPreset(receiver, preset.name.c_str(), key.c_str())) break;
    if (receiver->addPluginId) receiver->addPluginId(receiver, &pluginId);
    if (receiver->setFlags) receiver->setFlags(receiver, clap::kPresetIsFactoryContent);
    if (receiver->addCreator) receiver->addCreator(receiver, catalog.vendor.c_str());
    // A collection of -1, or any index past the end, leaves the preset without a sound pack or
    // feature.
    if (preset.collection >= 0 && preset.collection < static_cast<int>(catalog.collections.size())) {
      const auto& c = catalog.collections[static_cast<size_t>(preset.collection)];
      if (receiver->setSoundpackId) receiver->setSoundpackId(receiver, c.id.c_str());
      if (receiver->addFeature) receiver->addFeature(receiver, c.name.c_str());
    }
  }
  return true;
}

const void* OVRA_CLAP_CALL ProviderExtension(const clap::PresetProvider*, const char*) { return nullptr; }

uint32_t OVRA_CLAP_CALL FactoryCount(const clap::PresetDiscoveryFactory*) { return 1; }

const clap::PresetProviderDescriptor* OVRA_CLAP_CALL FactoryDescriptor(const clap::PresetDiscoveryFactory*,
                                                                       uint32_t index) {
  return index == 0 ? &Descriptor() : nullptr;
}

const clap::PresetProvider* OVRA_CLAP_CALL FactoryCreate(const clap::PresetDiscoveryFactory*,
                                                         const clap::PresetIndexer* indexer, const char* id) {
  // Only the one provider id is served; any other id, or a missing indexer, yields null.
  if (!indexer || !id || Catalog().providerId != id) return nullptr;
  try {
    auto* provider = new Provider;
    provider->indexer = indexer;
    provider->record.desc = &Descriptor();
    provider->record.providerData = provider;
    provider->record.init = &ProviderInit;
    provider->record.destroy = &ProviderDestroy;
    provider->record.getMetadata = &ProviderMetadata;
    provider->record.getExtension = &ProviderExtension;
    return &provider->record;
  } catch (...) {
    return nullptr;
  }
}

constexpr clap::PresetDiscoveryFactory kFactory{&FactoryCount, &FactoryDescriptor, &FactoryCreate};

}  // namespace

const clap::PresetDiscoveryFactory* ClapPresetDiscoveryFactory(const ClapPresetCatalog& (*catalog)()) {
  if (!catalog) return nullptr;
  // A later call replaces the source; the factory returned is the same object every time.
  catalogSource = catalog;
  return &kFactory;
}

}  // namespace ovra
