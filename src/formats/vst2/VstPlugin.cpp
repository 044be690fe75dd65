#include "formats/vst2/VstPlugin.h"

#include "platform/HeadPoseExtension.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "formats/DeferredChangeRunner.h"

namespace ovra {

namespace {

// Copies text into a host buffer of `size` bytes, always terminated.
void CopyText(void* dst, const std::string& text, int size) {
  if (!dst || size <= 0) return;
  auto* out = static_cast<char*>(dst);
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// 0xMMMMmmbb -> MMMMmmbb in decimal digits (1.0.0 -> 10000), as hosts show it.
int32_t DecimalVersion(int32_t v) { return (v >> 16) * 10000 + ((v >> 8) & 0xFF) * 100 + (v & 0xFF); }

VstPlugin* Self(vst::Effect* e) { return e ? static_cast<VstPlugin*>(e->object) : nullptr; }

}  // namespace

VstPlugin::VstPlugin(vst::HostCallback hostCallback) : host(hostCallback) {
  effect.object = this;
  effect.dispatcher = &DispatcherEntry;
  effect.setParameter = &SetParameterEntry;
  effect.getParameter = &GetParameterEntry;
  effect.processReplacing = &ProcessReplacingEntry;
  effect.processDoubleReplacing = &ProcessDoubleReplacingEntry;
}

VstPlugin::~VstPlugin() {
  CloseEditor();
  if (plugin) DeferredChangeRunner::Unregister(plugin.get());
  plugin.reset();
  effect.object = nullptr;
}

vst::Effect* VstPlugin::Create(vst::HostCallback hostCallback, const Factory& factory) noexcept {
  static std::mutex entryMutex;
  try {
    std::lock_guard lock(entryMutex);
    std::unique_ptr<VstPlugin> wrapper(new VstPlugin(hostCallback));
    wrapper->plugin = factory(wrapper.get());
    if (!wrapper->plugin) return nullptr;
    // Slots the plug-in left free take the current values; at least one program.
    wrapper->plugin->MakeDefaultPresets("Empty");
    wrapper->FillEffectRecord();
    DeferredChangeRunner::Register(wrapper->plugin.get());
    return &wrapper.release()->effect;
  } catch (...) {
    return nullptr;
  }
}

PluginBase* VstPlugin::PluginOf(vst::Effect* e) {
  VstPlugin* self = Self(e);
  return self ? self->plugin.get() : nullptr;
}

void VstPlugin::FillEffectRecord() {
  const PluginInfo& info = plugin->Info();
  effect.numPrograms = std::max(1, plugin->NPresets());
  effect.numParams = plugin->NParams();
  effect.numInputs = plugin->MaxInChannels();
  effect.numOutputs = plugin->MaxOutChannels();
  effect.flags = vst::kFlagCanReplacing | vst::kFlagCanDoubleReplacing;
  if (plugin->HasEditor()) effect.flags |= vst::kFlagHasEditor;
  effect.uniqueId = info.uniqueId;
  effect.version = DecimalVersion(info.vendorVersion);
  plugin->ReportLatencyToHost();
  effect.initialDelay = plugin->GetLatency();
  UpdateSpeakerArrangements();
}

intptr_t VstPlugin::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return host ? host(&effect, opcode, index, value, ptr, opt) : 0;
}

// ---- PluginHost ------------------------------------------------------------------

bool VstPlugin::QueryTimeInfo(TimeInfo& info) {
  const intptr_t request =
      vst::kTempoValid | vst::kPpqPosValid | vst::kBarsValid | vst::kCyclePosValid | vst::kTimeSigValid;
  const auto* t = reinterpret_cast<const vst::TimeInfo*>(CallHost(vst::audioMasterGetTime, 0, request));
  if (!t) return false;
  // A host that reports a position of NaN or infinity has no usable position.
  if (std::isfinite(t->samplePos)) info.samplePos = t->samplePos;
  info.transportPlaying = (t->flags & vst::kTransportPlaying) != 0;
  info.transportLoop = (t->flags & vst::kTransportCycleActive) != 0;
  // Hosts fill only the fields whose flag they set; the rest keep the pre-filled values.
  if (t->flags & vst::kPpqPosValid) info.ppqPos = t->ppqPos;
  if (t->flags & vst::kBarsValid) info.lastBar = t->barStartPos;
  if (t->flags & vst::kCyclePosValid) {
    info.cycleStart = t->cycleStartPos;
    info.cycleEnd = t->cycleEndPos;
  }
  if ((t->flags & vst::kTimeSigValid) && t->timeSigNumerator > 0 && t->timeSigDenominator > 0) {
    info.numerator = t->timeSigNumerator;
    info.denominator = t->timeSigDenominator;
  }
  // A tempo flagged valid but 0, negative or not finite is no tempo at all.
  const bool tempoValid = (t->flags & vst::kTempoValid) != 0 && std::isfinite(t->tempo) && t->tempo > 0.0;
  if (tempoValid) info.tempo = t->tempo;
  return tempoValid;
}

void VstPlugin::Automate(int idx, double normalized) {
  CallHost(vst::audioMasterAutomate, idx, 0, nullptr, static_cast<float>(normalized));
}

void VstPlugin::BeginEdit(int idx) { CallHost(vst::audioMasterBeginEdit, idx); }

void VstPlugin::EndEdit(int idx) { CallHost(vst::audioMasterEndEdit, idx); }

void VstPlugin::LatencyChanged(int samples) {
  effect.initialDelay = samples;
  // Hosts re-read initialDelay on IOChanged; before effOpen they read it anyway.
  if (opened) CallHost(vst::audioMasterIOChanged);
}

void VstPlugin::PresetsChanged() { CallHost(vst::audioMasterUpdateDisplay); }

// ---- Editor ----------------------------------------------------------------------

bool VstPlugin::OpenEditor(void* parent) {
  if (!plugin->HasEditor()) return false;
  if (!editor) editor = MakeEditorView();
  if (!editor) return false;
  // Some hosts open the editor twice without closing it: reopen cleanly.
  editor->Close();
  return editor->Open(parent);
}

std::unique_ptr<EditorView> VstPlugin::MakeEditorView() {
  std::unique_ptr<EditorView> view = plugin->CreateEditorView();
  // The editor changed its size (a new scale): the host's window follows
  // (sizeWindow: index = width, value = height; answers 1 when done).
  if (view) view->SetHostResize([this](int w, int h) { return CallHost(vst::audioMasterSizeWindow, w, h) != 0; });
  return view;
}

void VstPlugin::CloseEditor() {
  if (!editor) return;
  editor->Close();
  editor.reset();
}

// ---- Channels --------------------------------------------------------------------

void VstPlugin::FillPinProperties(vst::PinProperties* pin, int index, int channels, bool input) const {
  std::memset(pin, 0, sizeof *pin);
  char label[64];
  std::snprintf(label, sizeof label, "%s %d", input ? "In" : "Out", index + 1);
  CopyText(pin->label, label, sizeof pin->label);
  CopyText(pin->shortLabel, label, sizeof pin->shortLabel);
  pin->flags = vst::kPinIsActive;
  if (channels == 2) pin->flags |= vst::kPinIsStereo;
  pin->arrangementType = channels == 2 ? vst::kSpeakerArrangementStereo : vst::kSpeakerArrangementMono;
}

void VstPlugin::UpdateSpeakerArrangements() {
  auto fill = [](vst::SpeakerArrangement& a, int channels) {
    std::memset(&a, 0, sizeof a);
    a.type = channels == 1 ? vst::kSpeakerArrangementMono : vst::kSpeakerArrangementStereo;
    a.numChannels = channels;
  };
  fill(inputArrangement, plugin->NInChannels());
  fill(outputArrangement, plugin->NOutChannels());
}

// ---- Dispatcher ------------------------------------------------------------------

intptr_t VstPlugin::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  PluginBase& p = *plugin;
  switch (opcode) {
    case vst::effOpen:
      opened = true;
      return 0;
    case vst::effSetProgram:
      p.HostSetProgram(static_cast<int>(value));
      return 0;
    case vst::effGetProgram:
      return p.CurrentPresetIdx();
    case vst::effSetProgramName:
      if (ptr) p.HostRenameProgram(static_cast<const char*>(ptr));
      return 0;
    case vst::effGetProgramName:
      CopyText(ptr, p.GetPresetName(p.CurrentPresetIdx()), vst::kProgramNameSize);
      return 0;
    case vst::effGetProgramNameIndexed:
      if (index < 0 || index >= p.NPresets()) return 0;
      CopyText(ptr, p.GetPresetName(index), vst::kProgramNameSize);
      return 1;
    case vst::effGetParamLabel:
      if (const Parameter* param = p.GetParam(index)) CopyText(ptr, param->Label(), vst::kParamStringSize);
      return 0;
    case vst::effGetParamDisplay:
      if (const Parameter* param = p.GetParam(index)) CopyText(ptr, param->DisplayText(), vst::kParamStringSize);
      return 0;
    case vst::effGetParamName:
      if (const Parameter* param = p.GetParam(index)) CopyText(ptr, param->Name(), vst::kParamStringSize);
      return 0;
    case vst::effCanBeAutomated:
      return p.GetParam(index) ? 1 : 0;
    case vst::effString2Parameter:
      // A null text asks whether text entry is supported at all.
      if (!ptr) return p.GetParam(index) ? 1 : 0;
      return p.HostSetParameterFromText(index, static_cast<const char*>(ptr)) ? 1 : 0;
    case vst::effSetSampleRate:
      p.HostSetSampleRate(opt);
      effect.initialDelay = p.GetLatency();
      return 0;
    case vst::effSetBlockSize:
      // The format's only block size: the largest and the one the host uses.
      p.HostSetBlockSize(static_cast<int>(value));
      p.HostSetNominalBlockSize(static_cast<int>(value));
      effect.initialDelay = p.GetLatency();
      return 0;
    case vst::effMainsChanged:
      p.HostSetActive(value != 0);
      effect.initialDelay = p.GetLatency();
      return 0;
    case vst::effEditGetRect:
      if (!ptr || !p.HasEditor()) return 0;
      if (!editor) editor = MakeEditorView();
      if (!editor) return 0;
      editorRect = {0, 0, static_cast<int16_t>(editor->Height()), static_cast<int16_t>(editor->Width())};
      *static_cast<vst::Rect**>(ptr) = &editorRect;
      return 1;
    case vst::effEditOpen:
      return OpenEditor(ptr) ? 1 : 0;
    case vst::effEditClose:
      CloseEditor();
      return 1;
    case vst::effEditIdle:
      if (editor) editor->Idle();
      return 0;
    case vst::effGetChunk: {
      if (!ptr) return 0;
      // Index 0 asks for the whole bank, anything else for the current program.
      if (!p.HostGetChunk(index == 0, chunkForHost)) return 0;
      *static_cast<void**>(ptr) = const_cast<uint8_t*>(chunkForHost.Data());
      return chunkForHost.Size();
    }
    case vst::effSetChunk:
      return p.HostSetChunk(ptr, static_cast<int>(value), index == 0) ? 1 : 0;
    case vst::effGetInputProperties:
    case vst::effGetOutputProperties: {
      const bool input = opcode == vst::effGetInputProperties;
      const int channels = input ? p.NInChannels() : p.NOutChannels();
      if (!ptr || index < 0 || index >= channels) return 0;
      FillPinProperties(static_cast<vst::PinProperties*>(ptr), index, channels, input);
      return 1;
    }
    case vst::effGetPlugCategory:
      return vst::kCategoryEffect;
    case vst::effSetSpeakerArrangement: {
      const auto* in = reinterpret_cast<const vst::SpeakerArrangement*>(value);
      const auto* out = static_cast<const vst::SpeakerArrangement*>(ptr);
      if (!in || !out) return 0;
      // Mono tracks ask for one in / one out; we then touch only channel 0.
      if (!p.HostSetChannelCounts(in->numChannels, out->numChannels)) return 0;
      UpdateSpeakerArrangements();
      return 1;
    }
    case vst::effGetSpeakerArrangement:
      if (value) *reinterpret_cast<vst::SpeakerArrangement**>(value) = &inputArrangement;
      if (ptr) *static_cast<vst::SpeakerArrangement**>(ptr) = &outputArrangement;
      return 1;
    case vst::effGetEffectName:
      CopyText(ptr, p.Info().effectName, vst::kEffectNameSize);
      return 1;
    case vst::effGetVendorString:
      CopyText(ptr, p.Info().vendorName, vst::kVendorStringSize);
      return 1;
    case vst::effGetProductString:
      CopyText(ptr, p.Info().productName, vst::kProductStringSize);
      return 1;
    case vst::effGetVendorVersion:
      return DecimalVersion(p.Info().vendorVersion);
    case vst::effVendorSpecific:
      // A pose track of the render tool (HeadPoseExtension.h).
      if (index == kHeadPoseVendorIndex && ptr) {
        const float* pose = static_cast<const float*>(ptr);
        return p.HostFeedHeadPose(pose[0], pose[1], pose[2]) ? 1 : 0;
      }
      return 0;
    case vst::effCanDo: {
      if (!ptr) return 0;
      const std::string what = static_cast<const char*>(ptr);
      if (what == "receiveVstTimeInfo" || what == "plugAsChannelInsert" || what == "plugAsSend") return 1;
      if (what == "1in1out") return p.IsChannelConfigLegal(1, 1) ? 1 : -1;
      if (what == "2in2out") return p.IsChannelConfigLegal(2, 2) ? 1 : -1;
      if (what == "receiveVstEvents" || what == "receiveVstMidiEvent" || what == "sendVstEvents" ||
          what == "sendVstMidiEvent" || what == "offline" || what == "bypass") {
        return -1;
      }
      return 0;
    }
    case vst::effGetVstVersion:
      return vst::kVstVersion;
    case vst::effGetTailSize:
      // 0 would mean "unknown" (hosts assume a default), 1 "no tail".
      return std::max(1, p.TailSamples());
    case vst::effSetProcessPrecision:
      return value == vst::kProcessPrecision32 || value == vst::kProcessPrecision64 ? 1 : 0;
    case vst::effGetNumMidiInputChannels:
    case vst::effGetNumMidiOutputChannels:
      return 0;
    default:
      return 0;
  }
}

intptr_t VstPlugin::DispatcherEntry(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt) {
  VstPlugin* self = Self(e);
  if (!self || !self->plugin) return 0;
  try {
    if (opcode == vst::effClose) {
      delete self;
      return 1;
    }
    return self->Dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    // A failed operation reports failure; the plug-in keeps its previous state.
    return 0;
  }
}

void VstPlugin::ProcessReplacingEntry(vst::Effect* e, float** inputs, float** outputs, int32_t frames) {
  VstPlugin* self = Self(e);
  if (!self || !self->plugin) return;
  try {
    self->plugin->HostSetRealTime(self->CallHost(vst::audioMasterGetCurrentProcessLevel) == vst::kProcessLevelRealtime);
    self->plugin->HostProcessFloat(inputs, outputs, frames);
  } catch (...) {
    for (int k = 0; outputs && frames > 0 && k < self->plugin->NOutChannels(); ++k) {
      if (outputs[k]) std::fill(outputs[k], outputs[k] + frames, 0.0f);
    }
  }
}

void VstPlugin::ProcessDoubleReplacingEntry(vst::Effect* e, double** inputs, double** outputs, int32_t frames) {
  VstPlugin* self = Self(e);
  if (!self || !self->plugin) return;
  try {
    self->plugin->HostSetRealTime(self->CallHost(vst::audioMasterGetCurrentProcessLevel) == vst::kProcessLevelRealtime);
    self->plugin->HostProcessDouble(inputs, outputs, frames);
  } catch (...) {
    for (int k = 0; outputs && frames > 0 && k < self->plugin->NOutChannels(); ++k) {
      if (outputs[k]) std::fill(outputs[k], outputs[k] + frames, 0.0);
    }
  }
}

void VstPlugin::SetParameterEntry(vst::Effect* e, int32_t index, float value) {
  VstPlugin* self = Self(e);
  if (!self || !self->plugin) return;
  // Hosts without program chunks save state through getParameter and restore it
  // here, one parameter at a time. The float stands for the plain value with
  // the fewest decimals that gives it, so int values and preset values such
  // as 0.3 or 37.5 come back exactly.
  try {
    const Parameter* param = self->plugin->GetParam(index);
    if (!param) return;
    const double plain = param->FromFloatNormalized(value);
    // Automation played by the audio thread in real time: no lock and no
    // allocation there; what the change needs built is built by the
    // module's runner thread (VST 2.4 gives no other thread to ask for).
    if (self->CallHost(vst::audioMasterGetCurrentProcessLevel) == vst::kProcessLevelRealtime) {
      self->plugin->HostSetPlainValueFromAudio(index, plain);
    } else {
      self->plugin->HostSetPlainValue(index, plain);
    }
  } catch (...) {
  }
}

float VstPlugin::GetParameterEntry(vst::Effect* e, int32_t index) {
  VstPlugin* self = Self(e);
  if (!self || !self->plugin) return 0.0f;
  return static_cast<float>(self->plugin->HostGetParameter(index));
}

}  // namespace ovra
