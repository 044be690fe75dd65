/*
 * Keeps URI-to-number and number-to-URI tables under one mutex, and exposes them to plug-ins
 * through C callbacks that cast the handle back to this map. The first new URI gets 1 and the next
 * gets 2; asking again for a URI returns the number it already has.
 */
#include "UridMap.h"

namespace ovra::hosts {

UridMap::UridMap() {
  map.handle = this;
  map.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); };
  unmap.handle = this;
  unmap.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->Unmap(id); };
}

LV2_URID UridMap::Map(const char* uri) {
  if (!uri) return 0;
  std::lock_guard lock(mutex);
  auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(uris.size() + 1));
  if (added) uris.push_back(&it->first);
  return it->second;
}

const char* UridMap::Unmap(LV2_URID id) {
  std::lock_guard lock(mutex);
  return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
}

}  // namespace ovra::hosts
