// The VST3 driver: the bundle loaded through GetPluginFactory by the host
// kit's VST3 host, the processor and its controller created, connected and
// driven as a VST3 host does. Changes from any thread reach the processor as
// parameter changes at the first frame of the next block (one waiting slot
// per parameter: no lock between the threads); the controller hears of them
// on the thread that made them, as a host's automation does.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Driver.h"
#include "Vst3Host.h"

namespace ovra::battery {

namespace {

class Vst3Instance final : public Instance {
 public:
  explicit Vst3Instance(const std::string& path) : host(path) {
    host.Create();
    const int n = host.NumParams();
    for (int i = 0; i < n; ++i) {
      const Vst3ParamInfo p = host.ParamInfo(i);
      if (p.flags & vst3::kParamIsProgramChange) {
        programParam = p;
        hasProgramParam = true;
        continue;
      }
      if (p.flags & vst3::kParamIsBypass) continue;  // the host's business, not a plug-in parameter
      params.push_back(p);
    }
    waiting = std::make_unique<Waiting[]>(params.size());
    host.ReserveChanges(static_cast<int>(params.size()) + 1);
  }

  ~Vst3Instance() override { Activate(false); }

  void Prepare(double rate, int maxBlock) override {
    sampleRate = rate;
    blockSize = maxBlock;
    // A new rate or block size while active: the host restarts the plug-in.
    if (active) {
      Activate(false);
      Activate(true);
    }
  }

  std::string Format() const override { return "vst3"; }
  void Start() override { Activate(true); }
  void Stop() override { Activate(false); }

  void Activate(bool on) {
    std::lock_guard lock(audioMutex);
    if (on && !active) {
      if (!host.Setup(sampleRate, std::max(1, blockSize), false)) return;
      active = host.Activate(true);
      if (active) processing = host.StartProcessing(true);
    } else if (!on && active) {
      if (processing) host.StartProcessing(false);
      processing = false;
      host.Activate(false);
      active = false;
    }
  }

  int InputChannels() const override { return 2; }
  int OutputChannels() const override { return 2; }

  void Process(float** inputs, float** outputs, int frames) override { Run(inputs, outputs, frames); }
  bool CanProcessDouble() override { return true; }
  void Process(double** inputs, double** outputs, int frames) override { Run(inputs, outputs, frames); }

  int LatencySamples() override { return static_cast<int>(host.LatencySamples()); }
  int64_t TailSamples() override {
    const uint32_t tail = host.TailSamples();
    return tail == vst3::kInfiniteTail ? INT64_MAX : static_cast<int64_t>(tail);
  }

  int NumParameters() override { return static_cast<int>(params.size()); }
  std::string ParameterName(int idx) override { return Valid(idx) ? params[static_cast<size_t>(idx)].title : ""; }
  void SetNormalized(int idx, double normalized) override {
    if (!Valid(idx)) return;
    const vst3::ParamID id = params[static_cast<size_t>(idx)].id;
    {
      // The controller hears of it at once; the host serialises its calls.
      std::lock_guard lock(controllerMutex);
      host.Controller()->vtbl->setParamNormalized(host.Controller(), id, normalized);
    }
    Waiting& slot = waiting[static_cast<size_t>(idx)];
    slot.value.store(normalized, std::memory_order_relaxed);
    slot.set.store(true, std::memory_order_release);
  }
  double GetNormalized(int idx) override {
    if (!Valid(idx)) return 0.0;
    std::lock_guard lock(controllerMutex);
    return host.GetNormalized(params[static_cast<size_t>(idx)].id);
  }

  int NumPrograms() override { return host.NumPrograms(); }
  void SelectProgram(int idx) override {
    if (!hasProgramParam) return;
    // Indices outside the list are passed on too, as a value beyond the ends.
    const double x = programParam.stepCount > 0 ? static_cast<double>(idx) / programParam.stepCount : 0.0;
    {
      std::lock_guard lock(controllerMutex);
      host.Controller()->vtbl->setParamNormalized(host.Controller(), programParam.id, x);
    }
    programValue.store(x, std::memory_order_relaxed);
    programSet.store(true, std::memory_order_release);
    if (idx >= 0 && idx < NumPrograms()) current = idx;
    // Outside processing the change goes through a call of no frames.
    if (!active) {
      std::lock_guard lock(audioMutex);
      float* none[2] = {nullptr, nullptr};
      Run(none, none, 0);
    }
  }

  std::vector<uint8_t> GetState(StateScope) override {
    std::lock_guard lock(controllerMutex);
    return host.SaveState();
  }
  bool SetState(const void* data, size_t size, StateScope) override {
    std::lock_guard lock(controllerMutex);
    return host.LoadState(data, size, 1024);
  }

  // The editor (IPlugView) in the host's window, on the host's run loop,
  // which IdleEditor runs.
  bool HasEditor() override {
    std::lock_guard lock(controllerMutex);
    return host.HasEditor();
  }
  bool EditorSize(int& width, int& height) override {
    std::lock_guard lock(controllerMutex);
    return host.EditorSize(width, height);
  }
  bool OpenEditor(void* parentWindow) override {
    const auto parent = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parentWindow));
    std::lock_guard lock(controllerMutex);
    return host.OpenEditor(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)));
  }
  void IdleEditor() override {
    std::lock_guard lock(controllerMutex);
    host.IdleEditor();
  }
  void CloseEditor() override {
    std::lock_guard lock(controllerMutex);
    host.CloseEditor();
  }

 private:
  struct Waiting {
    std::atomic<bool> set{false};
    std::atomic<double> value{0.0};
  };

  bool Valid(int idx) const { return idx >= 0 && idx < static_cast<int>(params.size()); }

  template <typename Sample>
  void Run(Sample** inputs, Sample** outputs, int frames) {
    const TimeAnswer t = time;
    host.SetPlaying(t.playing);
    host.SetTempo(t.available && t.tempoValid ? t.tempo : 0.0);
    host.SetSamplePosition(std::isfinite(t.samplePos) ? static_cast<int64_t>(std::clamp(t.samplePos, -1e15, 1e15)) : 0);
    // The changes waiting for this block (room reserved: no allocation).
    for (size_t idx = 0; idx < params.size(); ++idx) {
      if (!waiting[idx].set.exchange(false, std::memory_order_acquire)) continue;
      host.QueueChange(params[idx].id, waiting[idx].value.load(std::memory_order_relaxed));
    }
    if (programSet.exchange(false, std::memory_order_acquire)) {
      host.QueueChange(programParam.id, programValue.load(std::memory_order_relaxed));
    }
    {
      ModuleCall call;
      host.Process(inputs, outputs, std::max(0, frames));
    }
    time.samplePos += frames;
  }

  Vst3Host host;
  std::vector<Vst3ParamInfo> params;
  std::unique_ptr<Waiting[]> waiting;
  Vst3ParamInfo programParam;
  bool hasProgramParam = false;
  std::atomic<bool> programSet{false};
  std::atomic<double> programValue{0.0};
  std::mutex audioMutex;       // set-up against processing, as a host keeps them apart
  std::mutex controllerMutex;  // the controller's calls, one at a time
  double sampleRate = 44100.0;
  int blockSize = 512;
  bool active = false;
  bool processing = false;
  int current = 0;
};

class Vst3Driver final : public Driver {
 public:
  const char* Format() const override { return "vst3"; }

  bool Load(const std::string& path, std::string& error) override {
    try {
      // Kept loaded for the life of the process, as hosts keep a module
      // between instances.
      module = std::make_unique<Vst3Host>(path);
    } catch (const Vst3HostError& e) {
      error = e.what();
      return false;
    }
    bool effect = false;
    for (const Vst3ClassInfo& c : module->Classes()) effect |= c.category == vst3::kAudioEffectClass;
    if (!effect) {
      error = path + " offers no audio effect class";
      return false;
    }
    this->path = path;
    return true;
  }

  std::unique_ptr<Instance> Instantiate(std::string& error) override {
    try {
      return std::make_unique<Vst3Instance>(path);
    } catch (const Vst3HostError& e) {
      error = e.what();
      return nullptr;
    }
  }

 private:
  std::unique_ptr<Vst3Host> module;
  std::string path;
};

}  // namespace

std::unique_ptr<Driver> MakeVst3Driver() { return std::make_unique<Vst3Driver>(); }

}  // namespace ovra::battery
