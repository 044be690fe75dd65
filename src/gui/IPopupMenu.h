#pragma once
// The pop-up list record: ordered item texts, an optional sub-list per item
// (not owned), and the index of the item chosen when it was last shown.
#include <string>
#include <vector>

namespace ovra {

class IPopupMenu {
 public:
  struct Item {
    std::string text;
    IPopupMenu* submenu = nullptr;
    bool enabled = true;
    bool checked = false;  // marked as the current choice
  };

  // Appends an item (at index `index` when 0 <= index <= count); returns its index.
  int AddItem(const std::string& text, int index = -1) { return Insert({text, nullptr, true, false}, index); }
  // Appends an item that opens a sub-list (one level of sub-lists is shown).
  int AddItem(const std::string& text, IPopupMenu* submenu) { return Insert({text, submenu, true, false}, -1); }
  void Clear() {
    items.clear();
    chosen = -1;
  }

  int GetNItems() const { return static_cast<int>(items.size()); }
  const Item* GetItem(int i) const { return i >= 0 && i < GetNItems() ? &items[size_t(i)] : nullptr; }
  Item* GetItem(int i) { return i >= 0 && i < GetNItems() ? &items[size_t(i)] : nullptr; }
  const char* GetItemText(int i) const { return GetItem(i) ? items[size_t(i)].text.c_str() : ""; }
  void SetItemEnabled(int i, bool on) {
    if (Item* it = GetItem(i)) it->enabled = on;
  }

  void SetItemChecked(int i, bool on) {
    if (Item* it = GetItem(i)) it->checked = on;
  }
  bool IsItemChecked(int i) const { return GetItem(i) && GetItem(i)->checked; }

  int GetChosenItemIdx() const { return chosen; }
  void SetChosenItemIdx(int i) { chosen = i; }

 private:
  int Insert(Item item, int index) {
    if (index < 0 || index > GetNItems()) index = GetNItems();
    items.insert(items.begin() + index, std::move(item));
    return index;
  }

  std::vector<Item> items;
  int chosen = -1;
};

}  // namespace ovra
