// The VST 2.4 driver: the module loaded once by the host kit's loader, each
// instance made through its exported entry point by the kit's VST 2.4 host
// (VstHost) and talked to only through the effect record, as a host does.
// The host answers as a real-time host: real-time process level on the
// thread that processes, every window resize accepted, and the battery's
// time answer exactly as a case sets it.

#include <memory>

#include "Driver.h"
#include "Module.h"
#include "VstHost.h"
#include "formats/vst2/VstAbi.h"

namespace ovra::battery {

namespace {

class Vst2Instance final : public Instance {
 public:
  explicit Vst2Instance(std::shared_ptr<hosts::Module> module) : host(std::move(module)) {
    host.productName = "ovra-battery";
    host.recordAutomation = false;
    host.realtimeOnProcessingThread = true;
    host.SetSizeWindowHandler([](int, int) { return true; });
    host.Open();
  }

  void Prepare(double rate, int maxBlock) override {
    host.SetSampleRate(rate);
    host.SetBlockSize(maxBlock);
  }

  std::string Format() const override { return "vst2"; }
  void Start() override { Activate(true); }
  void Stop() override { Activate(false); }

  void Activate(bool on) {
    if (on) {
      host.Resume();
    } else {
      host.Suspend();
    }
    host.Dispatch(on ? vst::effStartProcess : vst::effStopProcess);
  }

  int InputChannels() const override { return Effect().numInputs; }
  int OutputChannels() const override { return Effect().numOutputs; }

  void Process(float** inputs, float** outputs, int frames) override {
    TellTime();
    ModuleCall call;
    host.ProcessFloat(inputs, outputs, frames);
    time.samplePos += frames;
  }

  bool CanProcessDouble() override { return host.CanDouble() && Effect().processDoubleReplacing; }

  void Process(double** inputs, double** outputs, int frames) override {
    TellTime();
    ModuleCall call;
    host.ProcessDouble(inputs, outputs, frames);
    time.samplePos += frames;
  }

  int LatencySamples() override { return Effect().initialDelay; }
  int64_t TailSamples() override { return host.Dispatch(vst::effGetTailSize); }

  int NumParameters() override { return host.NumParams(); }
  std::string ParameterName(int idx) override { return host.ParamName(idx); }
  void SetNormalized(int idx, double normalized) override { host.SetParameter(idx, static_cast<float>(normalized)); }
  double GetNormalized(int idx) override { return host.GetParameter(idx); }

  int NumPrograms() override { return host.NumPrograms(); }
  void SelectProgram(int idx) override {
    host.Dispatch(vst::effBeginSetProgram);
    host.Dispatch(vst::effSetProgram, 0, idx);
    host.Dispatch(vst::effEndSetProgram);
  }

  std::vector<uint8_t> GetState(StateScope scope) override { return host.GetChunk(scope == StateScope::Bank); }

  // The bytes go to the plug-in where they are (the kit's SetChunk would copy them).
  bool SetState(const void* data, size_t size, StateScope scope) override {
    return host.Dispatch(vst::effSetChunk, scope == StateScope::Bank ? 0 : 1, static_cast<intptr_t>(size),
                         const_cast<void*>(data)) != 0;
  }

  bool HasEditor() override { return host.HasEditor(); }
  bool EditorSize(int& width, int& height) override { return host.EditorSize(width, height); }

  bool OpenEditor(void* parentWindow) override {
    const auto parent = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parentWindow));
    return host.Dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)) != 0;
  }
  void IdleEditor() override { host.Dispatch(vst::effEditIdle); }
  void CloseEditor() override { host.Dispatch(vst::effEditClose); }

 private:
  const vst::Effect& Effect() const { return const_cast<VstHost&>(host).Effect(); }
  // The case's time answer, as it stands, for the coming call.
  void TellTime() { host.SetTimeAnswer(time.available, time.tempoValid, time.tempo, time.playing, time.samplePos); }

  VstHost host;
};

class Vst2Driver final : public Driver {
 public:
  const char* Format() const override { return "vst2"; }

  bool Load(const std::string& path, std::string& error) override {
    module = hosts::Module::Open(path, error);
    if (!module) return false;
    // Kept loaded for the life of the process, as hosts keep a module between instances.
    module->KeepLoaded();
    if (!module->Symbol("VSTPluginMain") && !module->Symbol("main")) {
      error = path + " has no VST 2.4 entry point (VSTPluginMain or main)";
      return false;
    }
    return true;
  }

  std::unique_ptr<Instance> Instantiate(std::string& error) override {
    try {
      return std::make_unique<Vst2Instance>(module);
    } catch (const VstHostError&) {
      error = "the entry point returned no valid effect record";
      return nullptr;
    }
  }

 private:
  std::shared_ptr<hosts::Module> module;
};

}  // namespace

std::unique_ptr<Driver> MakeVst2Driver() { return std::make_unique<Vst2Driver>(); }

}  // namespace ovra::battery
