// The VST 2.4 driver: loads the module with the host kit's loader, creates instances through
// its exported entry point and talks to them only through the effect record,
// as a host does. Written over our own description of the binary interface.

#include <atomic>
#include <cstring>
#include <thread>

#include "Driver.h"
#include "Module.h"
#include "formats/vst2/VstAbi.h"

namespace ovra::battery {

namespace {

class Vst2Instance;

// The instance being created: the entry point calls back before the host
// knows its effect record.
thread_local Vst2Instance* constructing = nullptr;

class Vst2Instance final : public Instance {
 public:
  explicit Vst2Instance(vst::EntryProc entry) {
    constructing = this;
    effect = entry(&Callback);
    constructing = nullptr;
    if (effect && effect->magic == vst::kEffectMagic && effect->dispatcher) {
      effect->hostReserved1 = reinterpret_cast<intptr_t>(this);
      Dispatch(vst::effOpen);
    } else {
      effect = nullptr;
    }
  }

  ~Vst2Instance() override {
    if (!effect) return;
    Dispatch(vst::effMainsChanged, 0, 0);
    Dispatch(vst::effClose);
  }

  bool Valid() const { return effect != nullptr; }

  void Configure(double rate, int maxBlock) override {
    sampleRate = rate;
    blockSize = maxBlock;
    Dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    Dispatch(vst::effSetBlockSize, 0, maxBlock);
  }

  void Activate(bool on) override {
    Dispatch(vst::effMainsChanged, 0, on ? 1 : 0);
    Dispatch(on ? vst::effStartProcess : vst::effStopProcess);
  }

  int InputChannels() const override { return effect->numInputs; }
  int OutputChannels() const override { return effect->numOutputs; }

  void ProcessFloat(float** inputs, float** outputs, int frames) override {
    audioThread.store(std::this_thread::get_id());
    ModuleCall call;
    effect->processReplacing(effect, inputs, outputs, frames);
    time.samplePos += frames;
  }

  bool CanProcessDouble() const override {
    return (effect->flags & vst::kFlagCanDoubleReplacing) != 0 && effect->processDoubleReplacing;
  }

  void ProcessDouble(double** inputs, double** outputs, int frames) override {
    audioThread.store(std::this_thread::get_id());
    ModuleCall call;
    effect->processDoubleReplacing(effect, inputs, outputs, frames);
    time.samplePos += frames;
  }

  int Latency() override { return effect->initialDelay; }
  int64_t TailSamples() override { return Dispatch(vst::effGetTailSize); }

  int ParamCount() override { return effect->numParams; }

  std::string ParamName(int idx) override {
    char text[256] = {};
    Dispatch(vst::effGetParamName, idx, 0, text);
    text[sizeof text - 1] = '\0';
    return text;
  }

  void SetParam(int idx, double normalized) override {
    effect->setParameter(effect, idx, static_cast<float>(normalized));
  }

  double GetParam(int idx) override { return effect->getParameter(effect, idx); }

  int ProgramCount() override { return effect->numPrograms; }
  void SelectProgram(int idx) override {
    Dispatch(vst::effBeginSetProgram);
    Dispatch(vst::effSetProgram, 0, idx);
    Dispatch(vst::effEndSetProgram);
  }
  int CurrentProgram() override { return static_cast<int>(Dispatch(vst::effGetProgram)); }

  std::vector<uint8_t> GetState(StateScope scope) override {
    void* data = nullptr;
    const intptr_t size = Dispatch(vst::effGetChunk, scope == StateScope::Bank ? 0 : 1, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
  }

  bool SetState(const void* data, size_t size, StateScope scope) override {
    return Dispatch(vst::effSetChunk, scope == StateScope::Bank ? 0 : 1, static_cast<intptr_t>(size),
                    const_cast<void*>(data)) != 0;
  }

  bool HasEditor() override { return (effect->flags & vst::kFlagHasEditor) != 0; }

  bool EditorSize(int& width, int& height) override {
    vst::Rect* rect = nullptr;
    if (!Dispatch(vst::effEditGetRect, 0, 0, &rect) || !rect) return false;
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    return width > 0 && height > 0;
  }

  bool OpenEditor(unsigned long parent) override {
    return Dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)) != 0;
  }
  void IdleEditor() override { Dispatch(vst::effEditIdle); }
  void CloseEditor() override { Dispatch(vst::effEditClose); }

 private:
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }

  static intptr_t Callback(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
    auto* self = e && e->hostReserved1 ? reinterpret_cast<Vst2Instance*>(e->hostReserved1) : constructing;
    return self ? self->Answer(opcode, index, value, ptr, opt) : 0;
  }

  intptr_t Answer(int32_t opcode, int32_t /*index*/, intptr_t /*value*/, void* ptr, float /*opt*/) {
    switch (opcode) {
      case vst::audioMasterGetTime: {
        // One record per calling thread: plug-ins ask from the audio and the UI thread.
        thread_local vst::TimeInfo info;
        const TimeAnswer t = time;
        if (!t.available) return 0;
        std::memset(&info, 0, sizeof info);
        info.samplePos = t.samplePos;
        info.sampleRate = sampleRate;
        info.timeSigNumerator = 4;
        info.timeSigDenominator = 4;
        info.flags = vst::kTimeSigValid | (t.playing ? vst::kTransportPlaying : 0);
        if (t.tempoValid) {
          info.tempo = t.tempo;
          info.ppqPos = t.samplePos / sampleRate * t.tempo / 60.0;
          info.flags |= vst::kTempoValid | vst::kPpqPosValid;
        }
        return reinterpret_cast<intptr_t>(&info);
      }
      case vst::audioMasterGetSampleRate:
        return static_cast<intptr_t>(sampleRate);
      case vst::audioMasterGetBlockSize:
        return blockSize;
      case vst::audioMasterGetVendorString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Ovra");
        return 1;
      case vst::audioMasterGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "ovra-battery");
        return 1;
      case vst::audioMasterGetCurrentProcessLevel:
        // A real-time host: its audio thread is the one that processes.
        return audioThread.load() == std::this_thread::get_id() ? vst::kProcessLevelRealtime
                                                                : vst::kProcessLevelUser;
      case vst::audioMasterIOChanged:
      case vst::audioMasterUpdateDisplay:
      case vst::audioMasterBeginEdit:
      case vst::audioMasterEndEdit:
      case vst::audioMasterSizeWindow:
        return 1;
      default:
        return 0;
    }
  }

  vst::Effect* effect = nullptr;
  std::atomic<std::thread::id> audioThread{};
  double sampleRate = 44100.0;
  int blockSize = 512;
};

class Vst2Driver final : public Driver {
 public:
  const char* Format() const override { return "vst2"; }

  bool Load(const std::string& path, std::string& error) override {
    const std::shared_ptr<hosts::Module> module = hosts::Module::Open(path, error);
    if (!module) return false;
    // Kept loaded for the life of the process, as hosts keep a module between instances.
    module->KeepLoaded();
    entry = module->Function<vst::EntryProc>("VSTPluginMain");
    if (!entry) entry = module->Function<vst::EntryProc>("main");
    if (!entry) {
      error = path + " has no VST 2.4 entry point (VSTPluginMain or main)";
      return false;
    }
    return true;
  }

  std::unique_ptr<Instance> Instantiate(std::string& error) override {
    auto instance = std::make_unique<Vst2Instance>(entry);
    if (!instance->Valid()) {
      error = "the entry point returned no valid effect record";
      return nullptr;
    }
    return instance;
  }

 private:
  vst::EntryProc entry = nullptr;
};

}  // namespace

std::unique_ptr<Driver> MakeVst2Driver() { return std::make_unique<Vst2Driver>(); }

}  // namespace ovra::battery
