#pragma once
// The CLAP layer: owns the plug-in record of one instance, turns the calls of
// the plug-in record and of each extension into the checked entry points of
// PluginBase, and answers the base's host queries through the host record and
// the host's extensions. No exception leaves this layer.
//
// Threads (as the standard assigns them; each entry point below names its own):
//   main thread   init, destroy, activate, deactivate, on_main_thread, every
//                 audio-ports, audio-ports-config, params (but flush), state,
//                 latency, render, gui, timer, fd and preset-load call
//   audio thread  start/stop_processing, reset, process; params flush while
//                 active; tail
//   any thread    get_extension
// Edits made in the editor (its own window thread, or the main thread) reach
// the audio thread through a fixed-size queue: the audio thread never waits.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/PluginBase.h"
#include "sync/SeqLocked.h"
#include "formats/clap/ClapAbi.h"

namespace ovra {

class ClapGui;

class ClapPlugin final : public PluginHost {
 public:
  using Factory = std::function<std::unique_ptr<PluginBase>(PluginHost* host)>;

  // Main thread (the factory's create call): the plug-in record of a new
  // instance, not yet initialised; null when the host is unusable. The
  // instance itself is built by `factory` in init. Never throws.
  static const clap::Plugin* Create(const clap::Host* host, const clap::PluginDescriptor* descriptor,
                                    Factory factory) noexcept;

  // For tests and tools that hold the record: the instance behind it (null
  // before init).
  static PluginBase* PluginOf(const clap::Plugin* plugin);
  // The editor part of an initialised instance (ClapGui.h), else null.
  static ClapGui* GuiOf(const clap::Plugin* plugin);

  ~ClapPlugin() override;

  // PluginHost
  bool QueryTimeInfo(TimeInfo& info) override;
  void Automate(int idx, double normalized) override;
  void BeginEdit(int idx) override;
  void EndEdit(int idx) override;
  void LatencyChanged(int samples) override;
  void PresetsChanged() override;

  // The tail the host is told of, in samples (clap::kTailInfinite or above:
  // endless). Main or audio thread.
  uint32_t TailForHost() const;

  // The extensions this layer offers, by identifier; null for others.
  const void* Extension(const char* id) const;

 private:
  ClapPlugin(const clap::Host* host, const clap::PluginDescriptor* descriptor, Factory factory);

  // One edit of the editor on its way to the host as an output event.
  struct Edit {
    uint16_t type = 0;  // clap::kEventParamValue, ...GestureBegin or ...GestureEnd
    uint32_t param = 0;
    double value = 0.0;
  };
  // Single consumer (the thread in process or flush); producers serialise on
  // editMutex, which the consumer never takes.
  static constexpr uint32_t kEditQueueSize = 4096;
  bool PushEdit(const Edit& edit);
  void DrainEdits(const clap::OutputEvents* out);
  void ApplyInputEvent(const clap::EventHeader* event);
  void StoreTransport(const clap::TransportEvent* transport);

  // Work the main thread does on request (on_main_thread).
  enum Pending : uint32_t {
    kPendingRescanValues = 1,
    kPendingDirty = 2,
    kPendingLatency = 4,
    kPendingDeferred = 8,
    kPendingGuiResize = 16,
  };
  void RequestOnMainThread(uint32_t what);
  // Main-thread host calls; deferred to on_main_thread when called elsewhere.
  void TellHostValuesChanged();
  void TellHostDirty();
  void RunPending();
  // Main thread: what parameter changes from the audio thread left undone.
  void RunDeferredChanges();
  // Audio thread, end of a process call: tells the host of a new tail after
  // something that may change it.
  void ReportTailIfChanged();
  bool InAudioCall() const;  // this thread is inside our process or flush
  bool IsMainThread() const;
  bool IsAudioThread() const;
  void LogHostMisbehaving(const char* what) const;

  // Record entry points.
  bool Init();
  bool Activate(double rate, uint32_t minFrames, uint32_t maxFrames);
  void Deactivate();
  int32_t ProcessBlock(const clap::Process* process);
  void Flush(const clap::InputEvents* in, const clap::OutputEvents* out);
  bool SaveState(const clap::OutputStream* stream);
  bool LoadState(const clap::InputStream* stream);
  bool LoadPreset(uint32_t kind, const char* location, const char* key);
  bool SelectPortConfig(clap::Id id);
  bool FillParamInfo(uint32_t index, clap::ParamInfo* info) const;
  bool FillPortInfo(uint32_t index, bool isInput, clap::AudioPortInfo* info) const;
  bool FillPortConfig(uint32_t index, clap::AudioPortsConfig* config) const;

  static ClapPlugin* Self(const clap::Plugin* plugin);
  static ClapPlugin* Ready(const clap::Plugin* plugin);  // initialised, else null

  friend struct ClapEntryPoints;

  clap::Plugin record{};
  const clap::Host* host = nullptr;
  Factory factory;
  std::unique_ptr<PluginBase> plugin;

  // Host extensions, looked up in init (null when not offered).
  const clap::HostParams* hostParams = nullptr;
  const clap::HostState* hostState = nullptr;
  const clap::HostLatency* hostLatency = nullptr;
  const clap::HostTail* hostTail = nullptr;
  const clap::HostThreadCheck* hostThreadCheck = nullptr;
  const clap::HostLog* hostLog = nullptr;
  const clap::HostPresetLoad* hostPresetLoad = nullptr;

  bool active = false;
  bool activating = false;  // inside activate: the only time latency may change
  std::atomic<bool> processing{false};
  std::atomic<std::thread::id> audioCallThread{};  // inside process or flush, else none
  int portConfig = 0;                              // index into the offered channel configurations
  // Set on the main thread, read by the audio thread.
  std::atomic<int32_t> renderMode{clap::kRenderRealtime};
  // Set where the tail may have changed (parameters, tempo); the audio
  // thread compares the tail with the one the host last heard of.
  std::atomic<bool> tailMayHaveChanged{false};
  uint32_t tailReported = 0;
  double lastTempo = 0.0;

  std::atomic<uint32_t> pending{0};

  std::mutex editMutex;
  std::array<Edit, kEditQueueSize> edits{};
  std::atomic<uint32_t> editWrite{0};
  std::atomic<uint32_t> editRead{0};

  // The transport of the block being processed, published by the audio thread
  // under a sequence count so other threads read a consistent copy.
  struct Transport {
    uint32_t flags = 0;
    double tempo = 0.0;
    double beats = 0.0;
    double seconds = 0.0;
    double barStart = 0.0;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    int numerator = 4;
    int denominator = 4;
  };
  std::atomic<bool> transportKnown{false};
  SeqLocked<Transport> transport;

  // The editor, with the gui, timer and fd extensions (ClapGui.cpp).
  std::unique_ptr<ClapGui> gui;
};

}  // namespace ovra
