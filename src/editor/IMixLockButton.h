#pragma once
// The small "L"/"U" button beside the mix knob: while it shows "L" the mix
// lock is on and preset and state restores keep "Mix percent". Not bound to
// a parameter; every click (any button) toggles it.
//
// Threads: window thread; the lock flag is handed over through `setLocked`,
// which takes whatever lock the flag needs.
#include <functional>

#include "gui/IControl.h"

namespace ovra {

class IMixLockButton : public IControl {
 public:
  static constexpr IRECT kRect{374, 413, 384, 423};

  IMixLockButton(PluginBase* plug, std::function<void(bool)> setLocked, const IText& text);
  ~IMixLockButton() override = default;

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  // The wheel leaves the lock alone: a letter that changed without the lock
  // would misreport it.
  void OnMouseWheel(int, int, const IMouseMod&, int) override {}
  bool Draw(IGraphics& g) override;
  bool Readout(int x, int y, std::string& text, IRECT& subject) override;

  bool Locked() const { return GetValue() != 0.0; }

 private:
  std::function<void(bool)> setLocked;
};

}  // namespace ovra
