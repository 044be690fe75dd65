#pragma once
// The six menus bound to an int parameter: the panel shows a short label for
// the value, a click opens the long list and the chosen item i sets the
// value i. Values beyond the list (automation, presets, state) are drawn
// with label i mod (number of labels).
//
// A label is drawn whole, centred on the menu's box, even where it is wider
// or taller than the box; it is drawn a size smaller only where it would
// otherwise reach past the room beside the box (the neighbouring captions and
// controls). Clicks count on the box alone.
//
// Threads: window thread; the value arrives from the plug-in side as the
// stored control value.
#include <string>
#include <vector>

#include "gui/IControl.h"
#include "gui/IPopupMenu.h"

namespace ovra {

class IParamPopupMenu : public IControl {
 public:
  static constexpr int kLabelSize = 12;
  static constexpr int kSmallestLabelSize = 9;

  ~IParamPopupMenu() override = default;

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  bool Draw(IGraphics& g) override;
  // The parameter's name with the long text of its value ("Binaural Mode:
  // HRTF-ITD x 1").
  bool Readout(int x, int y, std::string& text, IRECT& subject) override;
  // What follows the pop-up list: `chosen` is the list the user chose from
  // (its chosen index set), null when the list was dismissed.
  void Choose(const IPopupMenu* chosen);

  // Index of the label drawn for the current value.
  int LabelIndex() const;
  // The horizontal room a label may take, [left, right) in window pixels,
  // around the box; the control then draws over that room (and tall enough
  // for its text) while clicks still count on the box.
  void SetLabelRoom(int left, int right);
  const IRECT& Box() const { return mTargetRECT; }
  // The label's text size for label i: 12, or smaller where 12 would not fit the room.
  int LabelSize(IGraphics& g, int i);
  const std::string& Label(int i) const { return labels[size_t(i)]; }
  int NLabels() const { return static_cast<int>(labels.size()); }
  IPopupMenu& LongList() { return longList; }
  // The parameter's maximum (its minimum is 0).
  int N() const { return n; }

 protected:
  // `longTexts` fill the pop-up list; `labelTexts` (empty: the long texts)
  // are drawn on the panel.
  IParamPopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx, const std::vector<std::string>& longTexts,
                  const std::vector<std::string>& labelTexts, IText::EAlign align);

 private:
  IPopupMenu longList;
  std::vector<std::string> labels;
  int n = 1;
  int roomLeft = 0, roomRight = 0;
};

// "Split Processing": "L/R", "L+R", "L-R".
class IChannelSplitPopupMenu final : public IParamPopupMenu {
 public:
  IChannelSplitPopupMenu(PluginBase* plug, const IRECT& rect);
};

// "Binaural Mode": HRTF or panning, with ITD x 1, none or x 10.
class IBinauralModePopupMenu final : public IParamPopupMenu {
 public:
  IBinauralModePopupMenu(PluginBase* plug, const IRECT& rect);
};

// "Oversample Factor": from x 4 (value 0) down to x 1 (value 3).
class IOversamplePopupMenu final : public IParamPopupMenu {
 public:
  IOversamplePopupMenu(PluginBase* plug, const IRECT& rect);
};

// A source's Tempo Sync: "Free" or a note length.
class ITempoSyncPopupMenu final : public IParamPopupMenu {
 public:
  ITempoSyncPopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx);
};

// A source's Force Mode.
class IForceModePopupMenu final : public IParamPopupMenu {
 public:
  IForceModePopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx);
};

// A source's Distance Mode.
class IDistModePopupMenu final : public IParamPopupMenu {
 public:
  IDistModePopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx);
};

}  // namespace ovra
