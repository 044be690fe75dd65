/*
 * Builds the editor window. It creates each source's knobs, switches and menus into a table
 * indexed by offset and source, attaches the shared controls, pad, meters, preset strip and link
 * buttons, then syncs all of them to the parameters. Only one source's group is visible at a time,
 * chosen by Active Source and that source's Link switch. OnParamChange, OnAllParamsChanged and
 * OnParamsRestored update the bound controls, the shown group and the pad's copies of positions,
 * mute flags and rotation. ReadoutText builds the hover text from each parameter's name, unit
 * label and display text.
 */
#include "editor/OvraEditor.h"

#include "editor/HeadTrackingPanel.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "editor/ICircleKnobMultiControlText.h"
#include "editor/IFarNearControl.h"
#include "editor/IMixLockButton.h"
#include "editor/IParamPopupMenus.h"
#include "editor/IPeakMeterHoriz.h"
#include "editor/IPresetPopupMenu.h"
#include "gui/IControls.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"
#include "plugin/PositionConversions.h"

#ifndef OVRA_PRODUCT_URL
// An empty address means no link; the checks in AttachControls test only the first character.
#define OVRA_PRODUCT_URL ""
#endif
#ifndef OVRA_HOMEPAGE_URL
#define OVRA_HOMEPAGE_URL ""
#endif
#ifndef OVRA_FORUM_URL
#define OVRA_FORUM_URL ""
#endif

namespace ovra {

namespace {

constexpr int kBackgroundId = 101;
constexpr const char* kBackgroundName = "resources/img/Ovra.png";
constexpr int kSwitchId = 102;
constexpr const char* kSwitchName = "resources/img/Ovra_buttons_mute.png";
constexpr int kMarkId = 103;
constexpr const char* kMarkName = "resources/img/circle_transparent.png";

// Knob colours: a base colour and the lighter or darker shade the pointer
// and value text are drawn in.
const IColor kK1 = Lighten(IColor(255, 106, 25, 100), 0.9f);   // feedback
const IColor kK2 = Lighten(IColor(255, 182, 0, 101), 0.9f);    // swell, blur, swirl
const IColor kK3 = Darken(IColor(255, 240, 184, 127), 0.66f);  // yaw, pitch
const IColor kK4 = Lighten(IColor(255, 86, 109, 255), 0.9f);   // mix, gain, tremolo
const IColor kK5 = Lighten(IColor(255, 219, 110, 79), 0.9f);   // cuts, attack, softclip
const IColor kK6 = Lighten(IColor(255, 180, 120, 255), 0.9f);  // resonance, modulation
const IColor kK7 = Darken(IColor(255, 89, 226, 234), 0.66f);   // position row

IText KnobText(const IColor& c) { return IText(12, c, "Verdana", IText::kStyleBold, IText::kAlignCenter); }

// Where each of a source's knobs sits: centre, radius, colour, wrapping.
struct KnobPlace {
  // The knob's offset within a source; it also selects the row of the source control table it is
  // stored in.
  int offset;
  int x, y, r;
  const IColor* colour;
  // True only for azimuth and elevation, whose knobs wrap around.
  bool wraps;
};

// Each entry gives one knob per source at the same place, so the nine knobs overlap and only the
// shown group is visible.
const KnobPlace kSourceKnobs[] = {
    {kSourceAzimuth, 290, 548, 30, &kK7, true},
    {kSourceElevation, 351, 548, 30, &kK7, true},
    {kSourceDistance, 229, 548, 30, &kK7, false},
    {kSourceDelay, 168, 548, 30, &kK7, false},
    {kSourceSpread, 45, 548, 30, &kK7, false},
    {kSourceForceOverdrive, 106, 548, 30, &kK7, false},
    {kSourceModulationRate, 310, 220, 22, &kK6, false},
    {kSourceModulationDepth, 359, 220, 22, &kK6, false},
    {kSourceModulationPitchShift, 359, 271, 22, &kK6, false},
    {kSourceFeedbackStrength, 299, 128, 24, &kK1, false},
    {kSourceFeedbackDamp, 354, 128, 24, &kK1, false},
    {kSourceSwellStrength, 40, 448, 22, &kK2, false},
    {kSourceBlurStrength, 90, 448, 22, &kK2, false},
    {kSourceAttackBite, 40, 220, 22, &kK5, false},
    {kSourceAttackTime, 90, 220, 22, &kK5, false},
    {kSourceSoftclipLevel, 40, 271, 22, &kK5, false},
    {kSourceLowCut, 123, 177, 22, &kK5, false},
    {kSourceHighCut, 173, 177, 22, &kK5, false},
    {kSourceResonantFrequency, 229, 177, 22, &kK6, false},
    {kSourceResonantQ, 278, 177, 22, &kK6, false},
};

constexpr const char* kVersionText = "v. 1.2.3";

// Offsets in this range are the ones shown from source 0 when the active source is linked; the
// others always belong to the active source.
bool IsCharacterOffset(int k) { return k >= OvraEditor::kFirstCharacter && k <= OvraEditor::kLastCharacter; }

}  // namespace

// This is the About box text, used when neither the product nor the homepage address is set.
std::string OvraEditor::AboutText() {
  // Skipping three characters drops the "v. " prefix of the version text.
  return std::string("Ovra ") + (kVersionText + 3) +
         " - spatial multi-tap echo\n"
         "\n"
         "HRTF data: KEMAR measurements by Bill Gardner and Keith Martin,\n"
         "MIT Media Lab, 1994.\n"
         "\n"
         "Fonts: DejaVu Sans, under the Bitstream Vera and DejaVu font licence.";
}

std::string OvraEditor::ReadoutText(int idx, double normalized) const {
  const Parameter* p = plugin.GetParam(idx);
  if (!p) return std::string();
  std::string name = p->Name();
  // Source parameters sit in blocks of kSourceParamCount from kFirstSourceParam. Division gives
  // the source and the remainder gives the offset, so kFirstSourceParam + 2 * kSourceParamCount +
  // kSourceDistance is source 2 at offset kSourceDistance.
  const bool perSource = idx >= kFirstSourceParam && idx < SourceParamIndex(kNumSources, 0);
  const int source = perSource ? (idx - kFirstSourceParam) / kSourceParamCount : -1;
  const int offset = perSource ? (idx - kFirstSourceParam) % kSourceParamCount : -1;
  // The Q knob's parameter shares the frequency's name; its unit tells them apart.
  if (offset == kSourceResonantQ) {
    // Replaces everything from the last "Frequency" to the end of the name with "Q".
    const size_t at = name.rfind("Frequency");
    if (at != std::string::npos) name.replace(at, std::string::npos, "Q");
  }
  if (idx == kMixPercent) name = "Mix";
  if (idx == kSwirlPercent) name = "Swirl";
  // A linked source is edited through the master source's character knobs.
  if (source == 0 && offset >= kFirstCharacter && offset <= kLastCharacter) {
    // The character knobs shown for a linked source are source 0's, so their readout is renamed
    // after the active source.
    const int active = plugin.GetParam(kActiveSource)->IntValue();
    if (active != 0 && plugin.GetParam(SourceParamIndex(active, kSourceLink))->BoolValue()) {
      // Removes as many characters as "Source *" has from the front of source 0's name and puts
      // the active source's number in their place.
      name = "Source " + std::to_string(active) + name.substr(std::string("Source *").size()) + " (linked to Source *)";
    }
  }
  const double plain = p->FromNormalized(normalized);
  const std::string& label = p->Label();
  // Flags read "on" from 0.5 upward.
  if (label == "Flag") return name + ": " + (plain >= 0.5 ? "on" : "off");
  std::string value = p->DisplayText(plain);
  // Degrees get a degree sign and metres get " m". The listed units are appended after a space,
  // and % only when the maximum exceeds 1, so 0 ... 1 fractions show without a unit.
  if (label == "Degrees") {
    value += "\u00b0";
  } else if (label == "Meters") {
    value += " m";
  } else if (label == "ms" || label == "Hz" || label == "kHz" || label == "dB" || label == "dB/sec" ||
             (label == "%" && p->Max() > 1.0)) {
    value += " " + label;
  }
  return name + ": " + value;
}

// Order matters here. All controls are created and attached first; then SyncFromParameters sets
// the bound controls, and ShowCurrentState fills the pad and hides the groups, which needs both
// the table and the pad.
OvraEditor::OvraEditor(Ovra& plugin) : plugin(plugin), graphics(std::make_unique<IGraphics>(&plugin, kWidth, kHeight)) {
  graphics->HandleMouseOver(true);
  graphics->AttachBackground(kBackgroundId, kBackgroundName);
  // The user's editor scale (a right click on the panel changes it).
  graphics->EnableScaleMenu("Ovra");
  // Head tracking beside the scales, and its indicator on the pad.
  headTrackingMenu = std::make_unique<HeadTrackingMenu>(plugin, *graphics, "Ovra");
  graphics->SetBackgroundMenu([this](IPopupMenu& menu) { headTrackingMenu->Build(menu); },
                              [this](const IPopupMenu* menu, int x, int y) { headTrackingMenu->Chosen(menu, x, y); });
  // Resting the pointer on a control names it with its value and unit.
  graphics->SetReadoutWording([this](int idx, double normalized) { return ReadoutText(idx, normalized); });
  graphics->EnableReadouts(true);
  // The table is filled before AttachControls, which reads it for the pad and attaches every
  // entry.
  for (int s = 0; s < kNumSources; ++s) CreateSourceControls(s);
  AttachControls();
  // Centred at (200, 364), 34 pixels below the pad's listener point.
  graphics->AttachControl(new IHeadIndicator(plugin, IRECT(188, 352, 212, 376)));  // below the listener
  // The kit sets every bound control to its parameter's value.
  graphics->SyncFromParameters();
  ShowCurrentState();
}

// Runs before the members are destroyed, so the window closes while the graphics object still
// exists.
OvraEditor::~OvraEditor() { graphics->CloseWindow(); }

std::unique_ptr<PluginEditor> MakeOvraEditor(Ovra& plugin) { return std::make_unique<OvraEditor>(plugin); }

void OvraEditor::CreateSourceControls(int s) {
  PluginBase* plug = &plugin;
  // One image serves both the Mute and the Link switch of this source.
  const IBitmap switchImage = IGraphics::LoadIBitmap(kSwitchId, kSwitchName, 2);
  auto& at = sourceControls;
  for (const KnobPlace& k : kSourceKnobs) {
    // The knobs are stored here and attached later, in AttachControls.
    at[size_t(k.offset)][size_t(s)] = new ICircleKnobMultiControlText(
        plug, k.x, k.y, k.r, SourceParamIndex(s, k.offset), KnobText(*k.colour), *k.colour, k.wraps);
  }
  at[kSourceMute][size_t(s)] = new ISwitchControl(plug, 252, 463, SourceParamIndex(s, kSourceMute), switchImage);
  at[kSourceLink][size_t(s)] = new ISwitchControl(plug, 125, 463, SourceParamIndex(s, kSourceLink), switchImage);
  auto* sync = new ITempoSyncPopupMenu(plug, IRECT(210, 461, 240, 476), SourceParamIndex(s, kSourceTempoSync));
  sync->SetLabelRoom(208, 250);  // between the "Sync:" caption and the Mute switch
  auto* force = new IForceModePopupMenu(plug, IRECT(119, 504, 151, 517), SourceParamIndex(s, kSourceForceMode));
  force->SetLabelRoom(97, 187);  // between the "Impact" and "Tap" headings
  auto* distance = new IDistModePopupMenu(plug, IRECT(242, 504, 273, 517), SourceParamIndex(s, kSourceDistanceMode));
  distance->SetLabelRoom(211, 293);  // between the "Tap" and "Direction" headings
  at[kSourceTempoSync][size_t(s)] = sync;
  at[kSourceForceMode][size_t(s)] = force;
  at[kSourceDistanceMode][size_t(s)] = distance;
}

void OvraEditor::AttachControls() {
  PluginBase* plug = &plugin;
  IGraphics& g = *graphics;

  // The pad moves and mutes sources through these knobs and switches, so they must exist before
  // the pad is built.
  IFarNearControl::SourceControls padControls;
  for (int s = 0; s < kNumSources; ++s) {
    padControls.azimuth[size_t(s)] = SourceControl(s, kSourceAzimuth);
    padControls.elevation[size_t(s)] = SourceControl(s, kSourceElevation);
    padControls.distance[size_t(s)] = SourceControl(s, kSourceDistance);
    padControls.mute[size_t(s)] = SourceControl(s, kSourceMute);
  }
  // Bound to Active Source, so its value selects the source that is dragged and edited.
  padControl = new IFarNearControl(plug, IRECT(60, 200, 340, 460), kActiveSource,
                                   IGraphics::LoadIBitmap(kMarkId, kMarkName, 2), padControls);
  g.AttachControl(padControl);
  g.AttachControl(new ICircleKnobMultiControlText(plug, 42, 128, 24, kYaw, KnobText(kK3), kK3, true));
  g.AttachControl(new ICircleKnobMultiControlText(plug, 98, 128, 24, kPitch, KnobText(kK3), kK3, true));
  mixKnob = new ICircleKnobMultiControlText(plug, 359, 448, 22, kMixPercent, KnobText(kK4), kK4, false);
  g.AttachControl(mixKnob);
  Ovra& instance = plugin;
  // The callback takes the instance mutex around SetMixLocked. It captures the instance by
  // reference, so it must not outlive the plug-in.
  lockButton = new IMixLockButton(
      plug,
      [&instance](bool locked) {
        std::lock_guard lock(instance.Mutex());
        instance.SetMixLocked(locked);
      },
      IText(10, COLOR_GRAY, "Verdana", IText::kStyleBold, IText::kAlignCenter));
  g.AttachControl(lockButton);
  g.AttachControl(new ICircleKnobMultiControlText(plug, 309, 448, 22, kGain, KnobText(kK4), kK4, false));
  g.AttachControl(new ICircleKnobMultiControlText(plug, 40, 366, 22, kSwirlPercent, KnobText(kK2), kK2, false));
  g.AttachControl(new ICircleKnobMultiControlText(plug, 359, 366, 22, kTremolo, KnobText(kK4), kK4, false));
  auto* split = new IChannelSplitPopupMenu(plug, IRECT(41, 313, 61, 328));
  split->SetLabelRoom(20, 74);  // up to the pad's disc
  g.AttachControl(split);
  auto* binaural = new IBinauralModePopupMenu(plug, IRECT(334, 313, 374, 328));
  binaural->SetLabelRoom(327, 397);  // from the pad's disc to the panel's edge
  g.AttachControl(binaural);
  for (int s = 0; s < kNumSources; ++s) {
    // Every source's controls are attached; ShowSelectedSource later leaves only one group
    // visible.
    for (int k = 0; k < kControlsPerSource; ++k) g.AttachControl(SourceControl(s, k));
  }
  // The left meter takes rows 480 ... 490 in the darker shade, and the right meter takes 490 ...
  // 501.
  AttachMeterPair(plug, g, IRECT(40, 480, 360, 490), Darken(COLOR_YELLOW, 0.65f), plugin.MeterL());
  AttachMeterPair(plug, g, IRECT(40, 490, 360, 501), Darken(COLOR_YELLOW, 0.75f), plugin.MeterR());
  auto* oversample = new IOversamplePopupMenu(plug, IRECT(122, 485, 148, 495));
  oversample->SetLabelRoom(100, 170);  // on the meters' trough
  g.AttachControl(oversample);
  g.AttachControl(new ITextControl(plug, IRECT(361, 3, 395, 13),
                                   IText(10, COLOR_GRAY, "Verdana", IText::kStyleNormal, IText::kAlignCenter),
                                   kVersionText));
  // Without an address "About" shows what the product is and whose work it
  // carries; a forum link without an address is painted over.
  if (OVRA_PRODUCT_URL[0] != '\0' || OVRA_HOMEPAGE_URL[0] != '\0') {
    g.AttachControl(
        new IURLControl(plug, IRECT(50, 40, 105, 55), OVRA_PRODUCT_URL, OVRA_HOMEPAGE_URL, "Homepage unavailable"));
  } else {
    g.AttachControl(new IMessageBoxControl(plug, IRECT(50, 40, 105, 55), AboutText(), "About Ovra"));
  }
  if (OVRA_FORUM_URL[0] != '\0' || OVRA_HOMEPAGE_URL[0] != '\0') {
    g.AttachControl(
        new IURLControl(plug, IRECT(292, 40, 354, 55), OVRA_FORUM_URL, OVRA_HOMEPAGE_URL, "Forum page unavailable"));
  } else {
    // The button with its shadow and edge; column 284 is plain panel.
    auto* cover = new IBackgroundPatch(plug, IRECT(289, 37, 358, 59), 284);
    g.AttachControl(cover);
  }
  // Spans the top strip from x 169; its arrow and category zones are the first 61 pixels.
  presetMenu = new IPresetPopupMenu(plug, IRECT(169, 3, 360, 13), plugin.PresetCategories());
  g.AttachControl(presetMenu);
}

void OvraEditor::ShowCurrentState() {
  ShowSelectedSource();
  for (int s = 0; s < kNumSources; ++s) {
    PadPosition(s);
    // The pad keeps its own copy of each mute flag for drawing.
    padControl->SetMuted(s, plugin.GetParam(SourceParamIndex(s, kSourceMute))->BoolValue());
  }
  PadRotation();
}

void OvraEditor::ShowSelectedSource() {
  const int active = plugin.GetParam(kActiveSource)->IntValue();
  // The character controls come from source 0 when the active source is linked, otherwise from the
  // active source; the own controls always follow the active source. For example, with source 3
  // active and linked, source 3's own controls and source 0's character controls are shown.
  const bool linked = plugin.GetParam(SourceParamIndex(active, kSourceLink))->BoolValue();
  for (int s = 0; s < kNumSources; ++s) {
    ShowSourceOwnControls(s, s != active);
    ShowSourceControls(s, s != (linked ? 0 : active));
  }
}

void OvraEditor::PadPosition(int s) {
  // Azimuth and elevation are converted by SourceDirection and distance by SourceDistance, then
  // stored in the pad's atomic copies.
  const double azimuth = plugin.GetParam(SourceParamIndex(s, kSourceAzimuth))->Value();
  const double elevation = plugin.GetParam(SourceParamIndex(s, kSourceElevation))->Value();
  padControl->SetDirection(s, SourceDirection(azimuth, elevation));
  padControl->SetDistance(s, SourceDistance(plugin.GetParam(SourceParamIndex(s, kSourceDistance))->Value()));
}

void OvraEditor::PadRotation() {
  // Yaw and pitch are combined into one rotation, which the pad applies to every source.
  padControl->SetRotation(ListenerRotation(static_cast<float>(plugin.GetParam(kYaw)->Value()),
                                           static_cast<float>(plugin.GetParam(kPitch)->Value())));
}

void OvraEditor::OnParamChange(int idx) {
  // Each change first reaches the bound control as a normalized value; the branches below update
  // what depends on it.
  if (const Parameter* p = plugin.GetParam(idx)) graphics->SetParameterFromPlug(idx, p->GetNormalized());
  // The shown source group and the pad follow the parameters on this thread,
  // whether or not audio is running.
  if (idx == kActiveSource) {
    ShowSelectedSource();
  } else if (idx == kYaw || idx == kPitch) {
    PadRotation();
  } else if (idx >= kFirstSourceParam && idx < SourceParamIndex(kNumSources, 0)) {
    const int s = (idx - kFirstSourceParam) / kSourceParamCount;
    const int k = (idx - kFirstSourceParam) % kSourceParamCount;
    // A Link change decides which group's character controls are shown.
    if (k == kSourceLink) ShowSelectedSource();
    if (k == kSourceAzimuth || k == kSourceElevation || k == kSourceDistance) PadPosition(s);
    if (k == kSourceMute) padControl->SetMuted(s, plugin.GetParam(idx)->BoolValue());
  }
}

void OvraEditor::OnAllParamsChanged(int /*count*/) {
  // Every bound control takes its parameter's normalized value.
  graphics->SetParametersFromPlug();
  // What OnParamChange does for the shown source group, the links and the
  // pad, once for all parameters.
  ShowCurrentState();
}

void OvraEditor::OnParamsRestored() {
  // After a restore every bound control is set from its parameter, then the groups and the pad
  // follow.
  graphics->SyncFromParameters();
  ShowCurrentState();
}

// ---- Control groups ----------------------------------------------------------------

void OvraEditor::ShowSourceControls(int source, bool hidden) {
  // Sources outside 0 ... kNumSources - 1 are ignored.
  if (source < 0 || source >= kNumSources) return;
  // Covers offsets kFirstCharacter ... kLastCharacter inclusive.
  for (int k = kFirstCharacter; k <= kLastCharacter; ++k) SourceControl(source, k)->Hide(hidden);
}

void OvraEditor::ShowSourceOwnControls(int source, bool hidden) {
  if (source < 0 || source >= kNumSources) return;
  for (int k = 0; k < kControlsPerSource; ++k) {
    // Only the offsets outside the character range are affected here.
    if (!IsCharacterOffset(k)) SourceControl(source, k)->Hide(hidden);
  }
}

}  // namespace ovra
