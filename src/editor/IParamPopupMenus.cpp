/*
 * Implements the parameter menus. The constructor fills the pop-up list with the long texts, takes
 * the parameter's maximum as n and sizes the drawing rectangle from the label room. Drawing maps
 * the value to a label index through round(value * n), shrinks the text until it fits the room and
 * centres it on the box. A click opens the list on the box, and Choose turns the chosen item k
 * into k / n and sends it as user input. The subclasses only pick the parameter and the text
 * tables.
 */
#include "editor/IParamPopupMenus.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/PluginBase.h"
#include "gui/IGraphics.h"
#include "plugin/Parameters.h"

namespace ovra {

namespace {

// Copies a fixed table of C strings into the string vector the base constructor takes.
template <size_t N>
std::vector<std::string> Texts(const std::array<const char*, N>& texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

}  // namespace

IParamPopupMenu::IParamPopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx,
                                 const std::vector<std::string>& longTexts, const std::vector<std::string>& labelTexts,
                                 IText::EAlign align)
    : IControl(plug, rect, paramIdx), labels(labelTexts.empty() ? longTexts : labelTexts) {
  for (const std::string& t : longTexts) longList.AddItem(t);
  // n stays at least 1, so value * n and k / n never divide by zero; without a plug or parameter
  // it keeps its default of 1.
  if (const Parameter* p = plug ? plug->GetParam(paramIdx) : nullptr) n = std::max(1, static_cast<int>(p->Max()));
  mText = IText(kLabelSize, COLOR_WHITE, "Verdana", IText::kStyleItalic, align);
  SetLabelRoom(rect.L, rect.R);
}

void IParamPopupMenu::SetLabelRoom(int left, int right) {
  const IRECT& box = mTargetRECT;
  // The room is widened to include the box, so a label always has at least the box's width.
  roomLeft = std::min(left, box.L);
  roomRight = std::max(right, box.R);
  // Drawn over the room, the whole text height below the box's top.
  mRECT = IRECT(roomLeft, box.T, roomRight, std::max(box.B, box.T + kLabelSize + 2));
}

int IParamPopupMenu::LabelSize(IGraphics& g, int i) {
  const int centre = mTargetRECT.MW();
  // A label centred on the box may use twice the room on the nearer side. For example, centre 50
  // with room 20 ... 74 gives half 24, so 48 pixels.
  const int half = std::min(centre - roomLeft, roomRight - centre);
  IText style = mText;
  // Steps the size down from 12 until the text fits, but stops at 9 whether or not 9 fits.
  for (style.size = kLabelSize; style.size > kSmallestLabelSize; --style.size) {
    if (g.MeasureText(style, labels[size_t(i)]) <= 2 * half) break;
  }
  return style.size;
}

int IParamPopupMenu::LabelIndex() const {
  // The double modulo maps negative values and values past the list back into range: with 3
  // labels, 5 gives 2 and -1 gives 2.
  const long i = std::lround(GetValue() * n);
  const long count = static_cast<long>(labels.size());
  return static_cast<int>(((i % count) + count) % count);
}

bool IParamPopupMenu::Draw(IGraphics& g) {
  if (labels.empty()) return true;
  const int i = LabelIndex();
  IText style = mText;
  style.size = LabelSize(g, i);
  style.align = IText::kAlignCenter;
  // Centred on the box: the rectangle reaches equally far to both sides.
  const int centre = mTargetRECT.MW();
  // Takes the larger side so the rectangle is symmetric about the box centre and still covers all
  // of mRECT.
  const int half = std::max(centre - mRECT.L, mRECT.R - centre);
  return g.DrawIText(style, labels[size_t(i)], IRECT(centre - half, mRECT.T, centre + half, mRECT.B));
}

bool IParamPopupMenu::Readout(int x, int y, std::string& text, IRECT& subject) {
  if (!IControl::Readout(x, y, text, subject)) return false;
  // The value text is replaced only when the index lies inside the long list and the base readout
  // contains ": "; otherwise the base text stays.
  const long i = std::lround(GetValue() * n);
  const size_t colon = text.find(": ");
  if (i >= 0 && i < longList.GetNItems() && colon != std::string::npos) {
    text = text.substr(0, colon + 2) + longList.GetItemText(static_cast<int>(i));
  }
  return true;
}

void IParamPopupMenu::OnMouseDown(int, int, const IMouseMod&) {
  IGraphics* g = GetGUI();
  Choose(g ? g->CreateIPopupMenu(longList, mTargetRECT) : nullptr);
}

void IParamPopupMenu::Choose(const IPopupMenu* chosen) {
  if (chosen == &longList) {
    const int k = longList.GetChosenItemIdx();
    if (k >= 0) {
      // Item k becomes k / n, so item 2 of a parameter with maximum 3 gives about 0.667. An
      // unchanged value is not sent again.
      const double v = k * (1.0 / n);
      if (v != GetValue()) SetValueFromUserInput(v);
    }
  }
  // Also after a dismissed list the parameter hears the value again.
  SetDirty(true);
}

IChannelSplitPopupMenu::IChannelSplitPopupMenu(PluginBase* plug, const IRECT& rect)
    : IParamPopupMenu(plug, rect, kSplitProcessing, Texts(kSplitProcessingLongTexts), Texts(kSplitProcessingTexts),
                      IText::kAlignCenter) {}

IBinauralModePopupMenu::IBinauralModePopupMenu(PluginBase* plug, const IRECT& rect)
    : IParamPopupMenu(plug, rect, kBinauralMode, Texts(kBinauralModeLongTexts), Texts(kBinauralModeTexts),
                      IText::kAlignCenter) {}

IOversamplePopupMenu::IOversamplePopupMenu(PluginBase* plug, const IRECT& rect)
    : IParamPopupMenu(plug, rect, kOversampleFactor, Texts(kOversampleLongTexts), Texts(kOversampleTexts),
                      IText::kAlignCenter) {}

ITempoSyncPopupMenu::ITempoSyncPopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx)
    : IParamPopupMenu(plug, rect, paramIdx, Texts(kTempoSyncTexts), {}, IText::kAlignNear) {}

IForceModePopupMenu::IForceModePopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx)
    : IParamPopupMenu(plug, rect, paramIdx, Texts(kForceModeTexts), {}, IText::kAlignNear) {}

IDistModePopupMenu::IDistModePopupMenu(PluginBase* plug, const IRECT& rect, int paramIdx)
    : IParamPopupMenu(plug, rect, paramIdx, Texts(kDistanceModeLongTexts), Texts(kDistanceModeTexts),
                      IText::kAlignNear) {}

}  // namespace ovra
