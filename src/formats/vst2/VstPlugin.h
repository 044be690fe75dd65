#pragma once
// The VST 2.4 layer: owns the effect record of one instance, turns dispatcher
// opcodes and process calls into the checked entry points of PluginBase, and
// answers the base's host queries through the host callback. No exception
// leaves this layer: every entry point catches at the boundary.

#include <functional>
#include <memory>

#include "platform/ByteChunk.h"
#include "platform/PluginBase.h"
#include "formats/vst2/VstAbi.h"

namespace ovra {

class VstPlugin final : public PluginHost {
 public:
  using Factory = std::function<std::unique_ptr<PluginBase>(PluginHost* host)>;

  // Entry point (any thread, under a process-wide lock): builds one instance
  // with the factory and returns its effect record, or null when the instance
  // could not be built. Never throws.
  static vst::Effect* Create(vst::HostCallback hostCallback, const Factory& factory) noexcept;

  ~VstPlugin() override;

  // For tests and tools that hold the record: the instance behind it.
  static PluginBase* PluginOf(vst::Effect* effect);

  // PluginHost
  bool QueryTimeInfo(TimeInfo& info) override;
  void Automate(int idx, double normalized) override;
  void BeginEdit(int idx) override;
  void EndEdit(int idx) override;
  void LatencyChanged(int samples) override;
  void PresetsChanged() override;

 private:
  explicit VstPlugin(vst::HostCallback hostCallback);
  void FillEffectRecord();
  intptr_t Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  intptr_t CallHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
  // The plug-in's editor view, wired to ask the host for window resizes.
  std::unique_ptr<EditorView> MakeEditorView();
  bool OpenEditor(void* parent);
  void CloseEditor();
  void FillPinProperties(vst::PinProperties* pin, int index, int channels, bool input) const;
  void UpdateSpeakerArrangements();

  // Any thread the host chooses; the effect record's function pointers.
  static intptr_t DispatcherEntry(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  // Audio thread.
  static void ProcessReplacingEntry(vst::Effect* e, float** inputs, float** outputs, int32_t frames);
  // Audio thread.
  static void ProcessDoubleReplacingEntry(vst::Effect* e, double** inputs, double** outputs, int32_t frames);
  // Any thread (automation, UI, host state restore).
  static void SetParameterEntry(vst::Effect* e, int32_t index, float value);
  // Any thread; lock-free.
  static float GetParameterEntry(vst::Effect* e, int32_t index);

  vst::Effect effect;
  vst::HostCallback host = nullptr;
  std::unique_ptr<PluginBase> plugin;
  bool opened = false;
  ByteChunk chunkForHost;  // stays valid until the next chunk request
  std::unique_ptr<EditorView> editor;
  vst::Rect editorRect{};
  vst::SpeakerArrangement inputArrangement{};
  vst::SpeakerArrangement outputArrangement{};
};

}  // namespace ovra
