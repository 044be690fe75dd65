#pragma once
// The preset strip at the top of the panel. Not bound to a parameter. Its
// left 61 pixels hold three zones: an arrow to the previous preset (dx 0 ...
// 8), the category list (dx 9 ... 51, a list of seven categories, each with
// the presets of that category) and an arrow to the next preset (dx 52 ...
// 60); both arrows wrap around. The current preset's name is drawn only
// while the pointer has been over those zones and has not left the control.
//
// Threads: window thread. Restoring a preset goes through the plug-in's
// preset store, which takes the instance mutex.
#include <array>
#include <string>
#include <vector>

#include "gui/IControl.h"
#include "gui/IPopupMenu.h"

namespace ovra {

class IPresetPopupMenu : public IControl {
 public:
  static constexpr int kCategories = 7;

  // `categories`: the category (0 ... 6) of every preset slot.
  IPresetPopupMenu(PluginBase* plug, const IRECT& rect, const std::vector<int>& categories);
  ~IPresetPopupMenu() override = default;

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  bool OnMouseOver(int x, int y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  bool Draw(IGraphics& g) override;
  // "Preset 27 of 110: (2F) Creek (Fusers)".
  bool Readout(int x, int y, std::string& text, IRECT& subject) override;
  // Marks the current preset and its category in the lists.
  void MarkCurrent();
  // What follows the category list: the preset of the chosen sub-list item is
  // restored; a dismissed list (null) or a category item changes nothing.
  void Choose(const IPopupMenu* chosen);

  bool Hovering() const { return hovering; }
  int Current() const { return current; }
  IPopupMenu& MainList() { return mainList; }
  IPopupMenu& SubList(int c) { return subLists[size_t(c)]; }
  const std::vector<int>& Slots(int c) const { return slotLists[size_t(c)]; }
  // Where the name is drawn: as tall as its text, descenders included (the
  // control draws over it; clicks count on the strip alone).
  IRECT NameRect() const { return IRECT(mRECT.L + 70, mRECT.T, mRECT.R, mRECT.T + kNameSize + 2); }
  static constexpr int kNameSize = 11;

 private:
  void RefreshCurrent();
  void Restore(int slot);

  IPopupMenu mainList;
  std::array<IPopupMenu, kCategories> subLists;
  std::array<std::vector<int>, kCategories> slotLists;
  std::vector<std::string> names;
  int count = 0;
  int current = 0;
  bool hovering = false;
};

}  // namespace ovra
