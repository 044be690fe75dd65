#pragma once
// Ovra's editor: the 400 x 600 panel with every control at its place, built
// once with the plug-in and kept for its life while hosts open and close the
// window. Only the active source's controls are visible: its own eleven
// (position, delay, spread, overdrive, mute, link, the three small menus)
// and fourteen character knobs, which are the master source's while the
// active source is linked. The visibility and the pad's copies follow the
// parameter store as each change arrives (positions and rotation converted as
// the engine converts them, plugin/PositionConversions.h), so the editor
// keeps up whether or not the host is processing audio, and the audio thread
// does no editor work.
//
// Threads: built on the thread constructing the plug-in. OnParamChange and
// OnParamsRestored arrive under the instance mutex from whichever thread
// changed a parameter; they only store values, visibility and pad copies,
// which the window thread draws at its next frame.
#include <array>
#include <memory>
#include <string>

#include "platform/EditorView.h"
#include "gui/IGraphics.h"
#include "plugin/Parameters.h"
#include "plugin/PluginEditor.h"

namespace ovra {

class Ovra;
class WetChain;
class IFarNearControl;
class ICircleKnobMultiControlText;
class IMixLockButton;
class IPresetPopupMenu;
class HeadTrackingMenu;

class OvraEditor final : public PluginEditor {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 600;
  static constexpr int kControlsPerSource = 25;
  // Offsets of the character knobs among a source's controls.
  static constexpr int kFirstCharacter = kSourceModulationRate;  // 8
  static constexpr int kLastCharacter = kSourceResonantQ;        // 21

  explicit OvraEditor(Ovra& plugin);
  ~OvraEditor() override;
  OvraEditor(const OvraEditor&) = delete;
  OvraEditor& operator=(const OvraEditor&) = delete;

  // What "About" shows when no product address is set: name, version and
  // the credits of the bundled data and fonts.
  static std::string AboutText();
  // The readout of a parameter at a normalised value: its full name for the
  // selected source, its value and unit ("Source 3 Feedback Damp: 60 dB/sec").
  std::string ReadoutText(int paramIdx, double normalized) const;

  // A view for the host's editor opcodes (the editor outlives it).
  std::unique_ptr<EditorView> CreateView() override { return graphics->CreateView(); }
  IGraphics& Graphics() { return *graphics; }

  // Parameter idx has a new value: its controls show it.
  void OnParamChange(int idx) override;
  // OnParamChange for every parameter, in one pass over the controls.
  void OnAllParamsChanged(int count) override;
  // After a preset or state restore: every bound control shows its parameter.
  void OnParamsRestored() override;

  // Per-source control lists: [offset k][source s], offsets 0 ... 24 in
  // parameter order (Azimuth ... Distance Mode).
  IControl* SourceControl(int source, int offset) const { return sourceControls[size_t(offset)][size_t(source)]; }

  IFarNearControl* padControl = nullptr;
  ICircleKnobMultiControlText* mixKnob = nullptr;
  IMixLockButton* lockButton = nullptr;
  IPresetPopupMenu* presetMenu = nullptr;

 private:
  void CreateSourceControls(int s);
  void AttachControls();
  // The visible set and the pad's copies for the current parameter values,
  // as parameter handling leaves them after a change of every parameter.
  void ShowCurrentState();
  void ShowSelectedSource();
  // Hides or shows the 14 character controls (offsets 8 ... 21) of `source`.
  void ShowSourceControls(int source, bool hidden);
  // Hides or shows the 11 own controls of `source` (position, delay, spread,
  // overdrive, mute and link switches, the three small menus).
  void ShowSourceOwnControls(int source, bool hidden);
  void PadPosition(int source);
  void PadRotation();
  Ovra& plugin;
  std::unique_ptr<IGraphics> graphics;
  std::unique_ptr<HeadTrackingMenu> headTrackingMenu;
  std::array<std::array<IControl*, kNumSources>, kControlsPerSource> sourceControls{};
};

}  // namespace ovra
