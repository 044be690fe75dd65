#pragma once
// A small plug-in behind the real VST 2.4 layer, with an editor built from
// kit controls, and a host callback that records what the plug-in tells the
// host. Used by the controls and window tests.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/PluginBase.h"
#include "gui/IControls.h"
#include "gui/IGraphics.h"
#include "formats/vst2/VstAbi.h"
#include "formats/vst2/VstPlugin.h"
#include "support/RecordingHost.h"

namespace ovra::test {

// A knob that draws a filled disc with its pointer: enough to see it on screen.
class TestKnob final : public IKnobControl {
 public:
  TestKnob(PluginBase* plug, const IRECT& r, int param) : IKnobControl(plug, r, param, kVertical, 6.0) {
    DisablePrompt(false);
  }
  bool Draw(IGraphics& g) override {
    g.FillCircle(IColor(255, 40, 200, 220), mRECT.MW(), mRECT.MH(), mRECT.W() / 2.0f);
    return true;
  }
};

// A plain filled rectangle (draw-order checks).
class TestBox final : public IControl {
 public:
  TestBox(PluginBase* plug, const IRECT& r, const IColor& c) : IControl(plug, r), colour(c) {}
  bool Draw(IGraphics& g) override { return g.FillIRect(colour, mRECT); }
  IColor colour;
};

// A control that shows a pop-up list on mouse down and records the answer.
class TestMenu final : public IControl {
 public:
  TestMenu(PluginBase* plug, const IRECT& r) : IControl(plug, r) {
    sub.AddItem("Sub A");
    sub.AddItem("Sub B");
    main.AddItem("First");
    main.AddItem("Second");
    main.AddItem("More", &sub);
  }
  void OnMouseDown(int, int, const IMouseMod&) override {
    IPopupMenu* chosen = GetGUI()->CreateIPopupMenu(main, mRECT);
    std::lock_guard lock(mutex);
    answered = true;
    chosenList = chosen;
    chosenItem = chosen ? chosen->GetChosenItemIdx() : -1;
  }
  bool Draw(IGraphics& g) override { return g.FillIRect(IColor(255, 60, 60, 70), mRECT); }

  IPopupMenu main, sub;
  std::mutex mutex;
  bool answered = false;
  IPopupMenu* chosenList = nullptr;
  int chosenItem = -1;
};

class TestPlugin final : public PluginBase {
 public:
  enum { kGain, kMute, kMode, kNumParams };
  // Controls attached by the editor, in attach order.
  enum { kKnobControl, kSwitchControl, kBoxControl, kMenuControl, kLinkControl };
  static constexpr IRECT kKnobRect{20, 20, 80, 80};
  static constexpr IRECT kMenuRect{200, 20, 260, 40};
  static constexpr IRECT kLinkRect{200, 100, 260, 120};
  static constexpr const char* kLinkFailure = "Homepage unavailable";
  static constexpr int kSwitchX = 120, kSwitchY = 40;

  static PluginInfo Info() {
    PluginInfo info;
    info.effectName = "Kit Test";
    info.productName = "Kit Test";
    info.vendorName = "Test";
    info.uniqueId = 0x4B697454;
    info.nParams = kNumParams;
    info.nPresets = 1;
    return info;
  }

  explicit TestPlugin(PluginHost* host) : PluginBase(Info(), host) {
    GetParam(kGain)->InitDouble("Gain", 50.0, 0.0, 100.0, 0.1, "%");
    GetParam(kMute)->InitBool("Mute", false, "");
    GetParam(kMode)->InitInt("Mode", 0, 0, 4, "");
    MakeDefaultPresets();
  }
  ~TestPlugin() override { graphics.reset(); }

  using PluginBase::OnParamChange;
  void OnParamChange(int idx) override {
    ++changes[idx];
    if (graphics) graphics->SetParameterFromPlug(idx, GetParam(idx)->GetNormalized());
  }

  bool HasEditor() const override { return true; }
  std::unique_ptr<EditorView> CreateEditorView() override { return Graphics().CreateView(); }

  // The editor lives as long as the instance; the host's views come and go.
  IGraphics& Graphics() {
    if (!graphics) {
      graphics = std::make_unique<IGraphics>(this, 300, 200);
      graphics->HandleMouseOver(true);
      graphics->AttachControl(new TestKnob(this, kKnobRect, kGain));
      graphics->AttachControl(new ISwitchControl(
          this, kSwitchX, kSwitchY, kMute, IGraphics::LoadIBitmap(102, "resources/img/Ovra_buttons_mute.png", 2)));
      graphics->AttachControl(new TestBox(this, IRECT(60, 60, 100, 100), IColor(255, 250, 250, 250)));
      graphics->AttachControl(new TestMenu(this, kMenuRect));
      graphics->AttachControl(
          new IURLControl(this, kLinkRect, "https://example.com/ovra", "https://example.com/", kLinkFailure));
      graphics->SyncFromParameters();
    }
    return *graphics;
  }

  int changes[kNumParams] = {};

 private:
  std::unique_ptr<IGraphics> graphics;
};

// Creates the plug-in through the VST 2.4 layer, as a host's entry call does.
inline vst::Effect* CreateTestEffect() {
  vst::Effect* e = VstPlugin::Create(&RecordingHost, [](PluginHost* h) { return std::make_unique<TestPlugin>(h); });
  if (e) e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0.0f);
  return e;
}

inline TestPlugin& PluginOf(vst::Effect* e) { return static_cast<TestPlugin&>(*VstPlugin::PluginOf(e)); }

inline void CloseEffect(vst::Effect* e) { e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f); }

}  // namespace ovra::test
