/*
 * Maps the time vocabulary's URIs to numbers once, through the shared map, and then writes a
 * transport state as an atom object keyed by those numbers. ForgeTimePosition opens the object,
 * adds a key and value for each part that is set, and closes the object with pop. The forge must
 * already stand where the event's body goes.
 */
#include "Lv2Time.h"

namespace ovra::hosts {

TimeUrids::TimeUrids(UridMap& map)
    : position(map.Map(LV2_TIME__Position)),
      frame(map.Map(LV2_TIME__frame)),
      speed(map.Map(LV2_TIME__speed)),
      beatsPerMinute(map.Map(LV2_TIME__beatsPerMinute)),
      bar(map.Map(LV2_TIME__bar)),
      barBeat(map.Map(LV2_TIME__barBeat)),
      beatsPerBar(map.Map(LV2_TIME__beatsPerBar)),
      beatUnit(map.Map(LV2_TIME__beatUnit)) {}

void ForgeTimePosition(LV2_Atom_Forge& forge, const TimeUrids& u, const TimePosition& p) {
  LV2_Atom_Forge_Frame object;
  // The object's id is 0 and its type is time:Position. The pop at the end closes this frame, so
  // every key written in between lands inside the object.
  lv2_atom_forge_object(&forge, &object, 0, u.position);
  if (p.frame) {
    lv2_atom_forge_key(&forge, u.frame);
    lv2_atom_forge_long(&forge, *p.frame);
  }
  // Speed has no optional form, so it is written in every object, as 0 when stopped.
  lv2_atom_forge_key(&forge, u.speed);
  lv2_atom_forge_float(&forge, p.speed);
  if (p.beatsPerMinute) {
    lv2_atom_forge_key(&forge, u.beatsPerMinute);
    lv2_atom_forge_float(&forge, *p.beatsPerMinute);
  }
  if (p.bar) {
    lv2_atom_forge_key(&forge, u.bar);
    lv2_atom_forge_long(&forge, *p.bar);
  }
  if (p.barBeat) {
    lv2_atom_forge_key(&forge, u.barBeat);
    lv2_atom_forge_float(&forge, *p.barBeat);
  }
  if (p.beatsPerBar) {
    lv2_atom_forge_key(&forge, u.beatsPerBar);
    lv2_atom_forge_float(&forge, *p.beatsPerBar);
  }
  if (p.beatUnit) {
    lv2_atom_forge_key(&forge, u.beatUnit);
    lv2_atom_forge_int(&forge, *p.beatUnit);
  }
  lv2_atom_forge_pop(&forge, &object);
}

}  // namespace ovra::hosts
