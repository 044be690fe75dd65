#pragma once
// The preset-discovery factory of a module whose presets live inside it: one
// provider that declares one location of the plug-in kind, one collection
// (sound pack) per preset category, and every preset with its slot index as
// the load key, which the preset-load extension of ClapPlugin takes back.
//
// Threads: the host calls a provider from one thread at a time (usually not
// its main thread); nothing here touches a plug-in instance.

#include <string>
#include <vector>

#include "formats/clap/ClapAbi.h"

namespace ovra {

struct ClapPresetCatalog {
  std::string pluginId;    // the descriptor id the presets belong to
  std::string providerId;  // reverse-domain, stable
  std::string providerName;
  std::string vendor;
  std::string locationName;  // shown by hosts for the whole set
  struct Collection {
    std::string id;
    std::string name;
  };
  std::vector<Collection> collections;
  struct Preset {
    std::string name;
    int collection = -1;  // index into collections, -1 for none
  };
  std::vector<Preset> presets;  // in slot order: the load key is the index
};

// The factory record for a catalog that lives as long as the module (the
// function is called on every request and must return the same object).
const clap::PresetDiscoveryFactory* ClapPresetDiscoveryFactory(const ClapPresetCatalog& (*catalog)());

}  // namespace ovra
