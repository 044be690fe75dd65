#pragma once
// Ovra as a host holds it, through the VST 2.4 layer, with a host callback
// that records what the plug-in tells the host (begin edit, automate, end
// edit). The editor is the one the instance built, as the module builds it.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "editor/OvraEditor.h"
#include "gui/IGraphics.h"
#include "formats/vst2/VstAbi.h"
#include "formats/vst2/VstPlugin.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"
#include "support/RecordingHost.h"

namespace ovra::test {

class EditorRig {
 public:
  EditorRig() {
    effect = VstPlugin::Create(&RecordingHost, [](PluginHost* h) { return std::make_unique<Ovra>(h, MakeOvraEditor); });
    Dispatch(vst::effOpen);
    Dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    Dispatch(vst::effSetBlockSize, 0, 512);
    Dispatch(vst::effMainsChanged, 0, 1);
    // The tests measure the layout at 100 %, whatever this user chose.
    Graphics().SetScale(100);
    HostLog::Get().Take();
  }
  ~EditorRig() {
    if (effect) Dispatch(vst::effClose);
  }
  EditorRig(const EditorRig&) = delete;
  EditorRig& operator=(const EditorRig&) = delete;

  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  Ovra& Plugin() { return static_cast<Ovra&>(*VstPlugin::PluginOf(effect)); }
  OvraEditor& Editor() { return static_cast<OvraEditor&>(*Plugin().Editor()); }
  IGraphics& Graphics() { return Editor().Graphics(); }

  // As host automation does it: the effect record's setParameter.
  void SetNormalized(int idx, double x) { effect->setParameter(effect, idx, static_cast<float>(x)); }
  void SetPlain(int idx, double v) { SetNormalized(idx, Plugin().GetParam(idx)->ToNormalized(v)); }
  double Normalized(int idx) { return Plugin().GetParam(idx)->GetNormalized(); }
  double Plain(int idx) { return Plugin().GetParam(idx)->Value(); }

  // The first attached control bound to parameter idx.
  IControl* ControlOf(int idx) {
    for (int i = 0; i < Graphics().NControls(); ++i) {
      if (Graphics().GetControl(i)->ParamIdx() == idx) return Graphics().GetControl(i);
    }
    return nullptr;
  }

  vst::Effect* effect = nullptr;
};

}  // namespace ovra::test
