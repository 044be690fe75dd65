#pragma once
// The transport as LV2 hosts send it: a time:Position object in the event
// sequence, with the parts the host knows. The numbers of its URIs are
// mapped once, so that writing one takes no lock on the audio thread.

#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include <cstdint>
#include <optional>

#include "UridMap.h"

namespace ovra::hosts {

struct TimeUrids {
  explicit TimeUrids(UridMap& map);
  LV2_URID position, frame, speed, beatsPerMinute, bar, barBeat, beatsPerBar, beatUnit;
};

// A part left unset is left out of the object.
struct TimePosition {
  std::optional<int64_t> frame;
  float speed = 0.0f;  // 1 playing, 0 stopped
  std::optional<float> beatsPerMinute;
  std::optional<int64_t> bar;
  std::optional<float> barBeat;
  std::optional<float> beatsPerBar;
  std::optional<int32_t> beatUnit;
};

// Writes `position` as one time:Position object where the forge stands
// (inside a sequence, after the event's frame time).
void ForgeTimePosition(LV2_Atom_Forge& forge, const TimeUrids& urids, const TimePosition& position);

}  // namespace ovra::hosts
