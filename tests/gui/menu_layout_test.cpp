// The pop-up list's geometry and choice rule and the value-entry line,
// without a display: every item text fits its box whole, lists open where the
// pointer does not choose by itself, and the caret stays in sight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/Canvas.h"
#include "gui/MenuLayout.h"

namespace ovra {
namespace {

IPopupMenu ListOf(const std::vector<std::string>& texts, IPopupMenu* sub = nullptr) {
  IPopupMenu m;
  for (const std::string& t : texts) m.AddItem(t);
  if (sub) m.AddItem("More", sub);
  return m;
}

// The lists the editor shows, with and without sub-lists, measured with the
// kit's own text renderer at every scale.
TEST(MenuLayout, EveryItemTextFitsItsBoxWhole) {
  IPopupMenu presets = ListOf({"(2F) Wilderness", "(2T) Shimmering Vibrato", "(6T) Silver Hum"});
  const std::vector<IPopupMenu> lists = {
      ListOf({"Oversample x 4", "Oversample x 3", "Oversample x 2", "Oversample x 1"}),
      ListOf({"Split Left/Right", "Mid Left+Right", "Side Left-Right"}),
      ListOf({"HRTF-ITD x 1", "HRTF-No ITD", "HRTF-ITD x 10", "Pan-ITD x 1", "Pan-No ITD", "Pan-ITD x 10"}),
      ListOf({"Gain", "Resonant Low", "Resonant High", "Octatve 3 High"}),
      presets,
      ListOf({"Basics", "Fusers"}, &presets),
      ListOf({"W"}),
  };
  Canvas canvas(1, 1);
  for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0}) {
    const MenuMetrics m = MenuMetrics::AtScale(scale);
    const IText style(m.textSize, COLOR_WHITE, "Verdana", IText::kStyleNormal, IText::kAlignNear);
    auto measure = [&](const std::string& s) { return canvas.MeasureText(style, s); };
    for (const IPopupMenu& list : lists) {
      const int w = MenuListWidth(list, m, measure, 60);
      for (int i = 0; i < list.GetNItems(); ++i) {
        const IRECT box = MenuItemTextBox(list, i, w, m);
        const std::string text = list.GetItemText(i);
        EXPECT_GE(box.W(), measure(text)) << text << " at " << scale;
        EXPECT_GE(box.H(), m.textSize) << text;
        // Inside the list's borders, clear of a sub-list arrow.
        EXPECT_LE(box.R, w - m.border - (list.GetItem(i)->submenu ? m.arrowSpace : 0)) << text;
      }
    }
  }
}

TEST(MenuLayout, ItemUnderAPointFollowsTheRows) {
  const IPopupMenu list = ListOf({"a", "b", "c"});
  const MenuMetrics m;
  EXPECT_EQ(MenuListHeight(list, m), 3 * 18 + 2);
  const struct {
    int x, y, item;
  } cases[] = {{5, 0, -1}, {5, 1, 0}, {5, 18, 0}, {5, 19, 1}, {5, 54, 2}, {5, 55, -1}, {-1, 10, -1}, {80, 10, -1}};
  for (const auto& c : cases) EXPECT_EQ(MenuItemAt(list, c.x, c.y, 80, m), c.item) << c.x << "," << c.y;
  EXPECT_EQ(MenuItemRow(1, 80, m), IRECT(1, 19, 79, 37));
}

TEST(MenuLayout, ListsOpenBelowOrAboveTheControlNeverOverIt) {
  const IRECT screen(0, 0, 1024, 768);
  const struct {
    IRECT anchor;
    int w, h;
    IRECT expected;
  } cases[] = {
      // Room below: left edges aligned, top at the control's bottom.
      {IRECT(100, 300, 130, 315), 120, 200, IRECT(100, 315, 220, 515)},
      // No room below, room above: the list ends at the control's top.
      {IRECT(100, 700, 130, 715), 120, 200, IRECT(100, 500, 220, 700)},
      // The 25 tempo divisions from a control low on a 768 pixel screen.
      {IRECT(210, 461 + 150, 240, 476 + 150), 80, 25 * 18 + 2, IRECT(210, 159, 290, 611)},
      // Right edge: moved left onto the screen.
      {IRECT(1000, 100, 1020, 110), 120, 50, IRECT(904, 110, 1024, 160)},
      // Room on neither side: the larger side, moved onto the screen.
      {IRECT(10, 500, 40, 510), 50, 700, IRECT(10, 0, 60, 700)},
      {IRECT(10, 200, 40, 210), 50, 700, IRECT(10, 68, 60, 768)},
  };
  for (const auto& c : cases) {
    const IRECT r = PlaceMenuList(c.anchor, c.w, c.h, screen);
    EXPECT_EQ(r, c.expected) << c.anchor.T;
    EXPECT_EQ(r.Intersect(screen), r);
    if (c.h <= std::max(screen.B - c.anchor.B, c.anchor.T)) {
      EXPECT_FALSE(r.Intersects(c.anchor));
    }
  }
}

TEST(MenuLayout, SubListsOpenBesideTheirRow) {
  const IRECT screen(0, 0, 1024, 768);
  const IRECT parent(100, 100, 200, 228);
  // Right of the parent, first row level with the opener's row.
  EXPECT_EQ(PlaceSubList(parent, IRECT(101, 136, 199, 155), 150, 300, screen, 2), IRECT(198, 136, 348, 436));
  // No room on the right: on the left.
  const IRECT far(900, 100, 1000, 228);
  EXPECT_EQ(PlaceSubList(far, IRECT(901, 136, 999, 155), 150, 300, screen, 2), IRECT(752, 136, 902, 436));
  // Low on the screen: moved up.
  EXPECT_EQ(PlaceSubList(parent, IRECT(101, 700, 199, 718), 150, 300, screen, 2), IRECT(198, 468, 348, 768));
}

TEST(MenuLayout, OnlyAPressOrADragOntoItemsLetsAReleaseChoose) {
  {
    MenuChoiceGuard g(3);  // opened under the pointer: its release alone is no choice
    EXPECT_FALSE(g.ReleaseChooses());
    g.Moved(3);  // a motion event on the same item
    EXPECT_FALSE(g.ReleaseChooses());
    g.Moved(4);
    EXPECT_TRUE(g.ReleaseChooses());
  }
  {
    MenuChoiceGuard g(-1);
    g.Moved(-1);
    EXPECT_FALSE(g.ReleaseChooses());
    g.Pressed();
    EXPECT_TRUE(g.ReleaseChooses());
  }
  {
    MenuChoiceGuard g(-1);  // dragged from the control onto an item
    g.Moved(2);
    EXPECT_TRUE(g.ReleaseChooses());
  }
  {
    MenuChoiceGuard g(5);  // off the item and back onto it
    g.Moved(-1);
    g.Moved(5);
    EXPECT_TRUE(g.ReleaseChooses());
  }
}

TEST(EntryLine, EditsAroundTheCaret) {
  EntryLine line("12.5", 7);
  EXPECT_TRUE(line.AllSelected());
  EXPECT_EQ(line.Caret(), 4);
  for (char c : std::string("-3.25009")) line.Type(c);
  EXPECT_EQ(line.Text(), "-3.2500");  // at most 7 characters
  line.Press(EntryLine::Key::Home);
  line.Press(EntryLine::Key::Delete);
  line.Press(EntryLine::Key::Right);
  line.Type('4');
  EXPECT_EQ(line.Text(), "34.2500");
  EXPECT_EQ(line.Caret(), 2);
  line.Type('9');  // full: not taken
  EXPECT_EQ(line.Text(), "34.2500");
  line.Press(EntryLine::Key::Backspace);
  EXPECT_EQ(line.Text(), "3.2500");
  EXPECT_EQ(line.Caret(), 1);
  line.Press(EntryLine::Key::End);
  line.Press(EntryLine::Key::Backspace);
  EXPECT_EQ(line.Text(), "3.250");
  EntryLine other("abc", 7);
  other.Press(EntryLine::Key::Backspace);  // removes the selected proposal
  EXPECT_EQ(other.Text(), "");
}

TEST(EntryLine, ScrollKeepsTheCaretAndItsNeighboursInSight) {
  auto measure = [](const std::string& s) { return 7 * static_cast<int>(s.size()); };
  const int visible = 26;  // a 30 pixel box less its insets
  EntryLine line("", 7);
  int scroll = 0;
  for (char c : std::string("-123.45")) {
    line.Type(c);
    scroll = line.ScrollFor(scroll, visible, measure);
    const int caretX = measure(line.Text().substr(0, size_t(line.Caret()))) - scroll;
    EXPECT_GE(caretX, 0);
    EXPECT_LT(caretX, visible);
  }
  EXPECT_GT(scroll, 0);
  // Back to the start: the text scrolls back, the caret at the left edge.
  for (int i = 0; i < 7; ++i) {
    line.Press(EntryLine::Key::Left);
    scroll = line.ScrollFor(scroll, visible, measure);
    const int caretX = measure(line.Text().substr(0, size_t(line.Caret()))) - scroll;
    EXPECT_GE(caretX, 0);
    EXPECT_LT(caretX, visible);
    // A character beside the caret is in sight where there is one.
    if (line.Caret() > 0) {
      EXPECT_GE(caretX, std::min(visible / 4, 7 * line.Caret()));
    }
  }
  EXPECT_EQ(scroll, 0);
  // A short text never scrolls.
  EntryLine shortLine("1.5", 7);
  EXPECT_EQ(shortLine.ScrollFor(0, visible, measure), 0);
}

}  // namespace
}  // namespace ovra
