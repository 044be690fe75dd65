#pragma once
// The host kit's LV2 URID map: URIs to numbers 1, 2, ... in the order they are
// first asked for, and back, handed to plug-ins and UIs as the urid:map and
// urid:unmap features. LV2 hosts must answer from any thread but the audio
// thread, so both directions take a lock. One map serves every instance and
// UI of a host, and outlives them.

#include <lv2/urid/urid.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace ovra::hosts {

class UridMap {
 public:
  UridMap();
  UridMap(const UridMap&) = delete;
  UridMap& operator=(const UridMap&) = delete;

  // 0 for a null URI.
  LV2_URID Map(const char* uri);
  // Null for a number never handed out.
  const char* Unmap(LV2_URID id);

  // The features' data, pointing at this map.
  LV2_URID_Map map{};
  LV2_URID_Unmap unmap{};

 private:
  std::mutex mutex;
  std::map<std::string, LV2_URID, std::less<>> ids;
  std::deque<const std::string*> uris;  // by number - 1; the keys of `ids`, which never move
};

}  // namespace ovra::hosts
