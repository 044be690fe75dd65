/*
 * Builds the category list from the plug-in's preset names and a per-slot category table. For each
 * category it keeps the slots behind its sub-list items, so a chosen item index maps back to a
 * slot. The current preset is reread from the plug-in before each drawing, click and readout. The
 * arrows and list choices restore a slot through the plug-in. The name is drawn over the strip
 * only while hovering.
 */
#include "editor/IPresetPopupMenu.h"

#include "platform/PluginBase.h"
#include "gui/IGraphics.h"

namespace ovra {

namespace {

constexpr std::array<const char*, IPresetPopupMenu::kCategories> kCategoryNames{
    "Basics", "Fusers", "Attackers", "Resonators", "Shimmers", "Distorters", "Filtration"};

}  // namespace

IPresetPopupMenu::IPresetPopupMenu(PluginBase* plug, const IRECT& rect, const std::vector<int>& categories)
    : IControl(plug, rect) {
  for (int c = 0; c < kCategories; ++c) mainList.AddItem(kCategoryNames[size_t(c)], &subLists[size_t(c)]);
  count = plug ? plug->NPresets() : 0;
  names.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    names[size_t(i)] = plug->GetPresetName(i);
    // A slot without a known category is offered by the arrows only.
    if (size_t(i) >= categories.size()) continue;
    const int c = categories[size_t(i)];
    if (c < 0 || c >= kCategories) continue;
    subLists[size_t(c)].AddItem(names[size_t(i)]);
    slotLists[size_t(c)].push_back(i);
  }
  RefreshCurrent();
  hovering = false;
  mText = IText(kNameSize, Lighten(COLOR_GRAY, 0.66f), "Verdana", IText::kStyleItalic, IText::kAlignNear);
  // The control rectangle grows to cover the name area so drawing there stays inside the control.
  mRECT = mRECT.Union(NameRect());
}

// Wraps the plug-in's index into the slot count; with no presets or no plug it stays 0.
void IPresetPopupMenu::RefreshCurrent() { current = count > 0 && mPlug ? mPlug->CurrentPresetIdx() % count : 0; }

void IPresetPopupMenu::MarkCurrent() {
  for (int c = 0; c < kCategories; ++c) {
    const std::vector<int>& slots = slotLists[size_t(c)];
    bool here = false;
    for (size_t j = 0; j < slots.size(); ++j) {
      // Item j of sub-list c stands for slot slotLists[c][j], so the check follows that mapping. A
      // category is checked when any of its items is.
      subLists[size_t(c)].SetItemChecked(static_cast<int>(j), slots[j] == current);
      here = here || slots[j] == current;
    }
    mainList.SetItemChecked(c, here);
  }
}

bool IPresetPopupMenu::Readout(int, int, std::string& text, IRECT& subject) {
  if (count <= 0) return false;
  RefreshCurrent();
  text = "Preset " + std::to_string(current + 1) + " of " + std::to_string(count) + ": " + names[size_t(current)];
  for (int c = 0; c < kCategories; ++c) {
    for (int slot : slotLists[size_t(c)]) {
      if (slot == current) text += std::string(" (") + kCategoryNames[size_t(c)] + ")";
    }
  }
  subject = mRECT;
  return true;
}

void IPresetPopupMenu::Restore(int slot) {
  current = slot;
  if (mPlug) mPlug->RestorePreset(slot);
}

void IPresetPopupMenu::Choose(const IPopupMenu* chosen) {
  for (int c = 0; c < kCategories && chosen; ++c) {
    if (chosen != &subLists[size_t(c)]) continue;
    const int j = chosen->GetChosenItemIdx();
    if (j >= 0 && j < static_cast<int>(slotLists[size_t(c)].size())) Restore(slotLists[size_t(c)][size_t(j)]);
  }
}

bool IPresetPopupMenu::OnMouseOver(int x, int, const IMouseMod&) {
  // Only the three zones in the left 61 pixels start the hover.
  if (x - mRECT.L > 60) return false;
  hovering = true;
  Redraw();
  return true;
}

void IPresetPopupMenu::OnMouseOut() {
  hovering = false;
  Redraw();
}

bool IPresetPopupMenu::Draw(IGraphics& g) {
  if (!hovering || count <= 0) return true;
  RefreshCurrent();
  return g.DrawIText(mText, names[size_t(current)], NameRect());
}

void IPresetPopupMenu::OnMouseDown(int x, int, const IMouseMod&) {
  RefreshCurrent();
  const int dx = x - mRECT.L;
  if (dx > 60 || count <= 0) return;
  if (dx <= 8) {
    // The previous preset wraps around: from slot 0 of 110 it goes to 109.
    Restore((current - 1 + count) % count);
  } else if (dx <= 51) {
    IGraphics* g = GetGUI();
    MarkCurrent();
    Choose(g ? g->CreateIPopupMenu(mainList, mTargetRECT) : nullptr);
  } else {
    // The next preset wraps from the last slot back to 0.
    Restore((current + 1) % count);
  }
  Redraw();
}

}  // namespace ovra
