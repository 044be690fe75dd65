#pragma once
// A small CLAP host, written against our own description of the interface
// (the render host loads CLAP plug-ins with it, the CLAP tests drive Ovra.clap):
// loads a bundle by path through its clap_entry, creates the one plug-in it
// offers and drives it as a DAW does (activation, processing with parameter
// events, flush, state through streams, preset discovery and loading, the
// editor). It answers the plug-in's host calls and records what it was told.
//
// Threads: the thread that builds the ClapHost is the main thread; the
// thread inside Process (and inside Flush while active) is the audio thread,
// as the thread-check extension reports it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Module.h"
#include "formats/clap/ClapAbi.h"

namespace ovra {

class ClapHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One event the plug-in sent to the host.
struct ClapOutEvent {
  uint16_t type = 0;
  uint32_t param = 0;
  double value = 0.0;
  bool operator==(const ClapOutEvent&) const = default;
};

// One parameter change the host sends.
struct ClapParamChange {
  uint32_t time = 0;
  uint32_t param = 0;
  double value = 0.0;  // plain value
};

// A resize the editor asked the host for (gui request_resize).
struct ClapResizeRequest {
  uint32_t width = 0;
  uint32_t height = 0;
  bool onMainThread = false;
  bool operator==(const ClapResizeRequest&) const = default;
};

struct ClapDiscoveredPreset {
  std::string name;
  std::string loadKey;
  std::string soundpack;
  std::vector<std::string> features;
  std::vector<std::string> pluginIds;  // "abi:id"
  uint32_t flags = 0;
};

struct ClapDiscovery {
  struct Location {
    uint32_t flags = 0;
    uint32_t kind = 0;
    std::string name;
    bool hasPath = false;
  };
  std::vector<Location> locations;
  int filetypes = 0;
  std::vector<std::pair<std::string, std::string>> soundpacks;  // id, name
  std::vector<ClapDiscoveredPreset> presets;
};

// Parameter values as the input event list of a process or flush call. The
// list reads the events where they are: one reserved ahead costs the audio
// thread no allocation.
struct ClapInputEvents {
  ClapInputEvents() = default;
  explicit ClapInputEvents(std::vector<clap::ParamValueEvent> values) : events(std::move(values)) {}
  ClapInputEvents(const ClapInputEvents&) = delete;  // the record points at its own list
  ClapInputEvents& operator=(const ClapInputEvents&) = delete;

  std::vector<clap::ParamValueEvent> events;
  clap::InputEvents record{this, &Size, &Get};

 private:
  static uint32_t OVRA_CLAP_CALL Size(const clap::InputEvents* list);
  static const clap::EventHeader* OVRA_CLAP_CALL Get(const clap::InputEvents* list, uint32_t i);
};

// The whole preset index of a loaded module's entry through its discovery
// factory (the plug-in's own locations); throws ClapHostError when the
// module has no such factory or a provider fails.
ClapDiscovery DiscoverClapPresets(const clap::PluginEntry& entry);

struct ClapHostCalls;

class ClapHost {
 public:
  // Loads the bundle and runs its entry's init; throws ClapHostError with a
  // readable message when that fails.
  explicit ClapHost(const std::string& bundlePath);
  ~ClapHost();
  ClapHost(const ClapHost&) = delete;
  ClapHost& operator=(const ClapHost&) = delete;

  const clap::PluginEntry& Entry() const { return *entry; }
  const clap::PluginFactory* Factory() const;
  // Creates and initialises the plug-in with this id (the first when empty).
  void Create(const std::string& id = {});
  void Destroy();
  const clap::Plugin* Plugin() const { return plugin; }
  template <typename T>
  const T* Extension(const char* id) const {
    return plugin ? static_cast<const T*>(plugin->getExtension(plugin, id)) : nullptr;
  }

  bool Activate(double rate, uint32_t minFrames, uint32_t maxFrames);
  void Deactivate();
  bool StartProcessing();
  void StopProcessing();
  bool IsActive() const { return active; }
  bool IsProcessing() const { return processing; }

  // One process call over `frames` frames of the given channels (null: none),
  // with the changes as events in time order; appends what the plug-in sent.
  int32_t Process(float* const* in, float* const* out, uint32_t channels, uint32_t frames,
                  const std::vector<ClapParamChange>& changes = {});
  int32_t ProcessDouble(double* const* in, double* const* out, uint32_t channels, uint32_t frames,
                        const std::vector<ClapParamChange>& changes = {});
  // Transport given with every process call (null: free-running).
  void SetTempo(double bpm) { tempo = bpm; }
  void SetPlaying(bool on) { playing = on; }
  // Sample position of the next block's first frame; advances with every block.
  void SetSamplePosition(double samples) { samplePos = samples; }
  void Flush(const std::vector<ClapParamChange>& changes = {});

  // Parameters.
  uint32_t ParamCount() const;
  clap::ParamInfo ParamInfo(uint32_t index) const;
  double ParamValue(uint32_t id) const;
  std::string ValueToText(uint32_t id, double value) const;
  bool TextToValue(uint32_t id, const std::string& text, double& value) const;

  // State through streams. Load hands out at most `piece` bytes per read and
  // fails the read after `failAfter` bytes (never when negative).
  std::vector<uint8_t> SaveState(int64_t piece = -1);
  bool LoadState(const std::vector<uint8_t>& bytes, int64_t piece = -1, int64_t failAfter = -1);

  // Presets: the whole index through the discovery factory, and loading one.
  ClapDiscovery Discover() const;
  bool LoadPreset(uint32_t kind, const char* location, const char* key);

  // Main-thread work the plug-in asked for (on_main_thread), and the timers
  // and file descriptors it registered.
  void Idle();
  int TimerCount() const { return static_cast<int>(timers.size()); }
  int FdCount() const { return static_cast<int>(fds.size()); }
  void FireTimers();
  // Calls the plug-in back for every watched descriptor that is readable now.
  void FireFds();
  // Whether the host offers timers and descriptor watches (set before Create).
  bool offerTimers = true;
  bool offerFds = true;

  // What the plug-in told the host.
  std::vector<ClapOutEvent> outEvents;
  int rescans = 0;
  uint32_t rescanFlags = 0;
  std::atomic<int> flushRequests{0};
  std::atomic<int> callbackRequests{0};  // the editor may ask from its own thread
  int restartRequests = 0;
  int dirtyMarks = 0;
  int latencyChanges = 0;
  int tailChanges = 0;
  std::vector<std::string> presetsLoaded;
  std::vector<std::string> presetErrors;
  std::vector<std::string> logs;
  int threadViolations = 0;  // host calls the plug-in made on the wrong thread
  // The editor's resize requests so far (any thread may ask), and the answer.
  std::vector<ClapResizeRequest> ResizeRequests() const;
  std::atomic<bool> acceptResize{true};
  // Asked after acceptResize, when set (the host's window follows).
  void SetResizeHandler(std::function<bool(uint32_t, uint32_t)> handler) {
    std::lock_guard<std::mutex> lock(resizeMutex);
    resizeHandler = std::move(handler);
  }

 private:
  friend struct ClapHostCalls;
  template <typename Sample>
  int32_t Run(Sample* const* in, Sample* const* out, uint32_t channels, uint32_t frames,
              const std::vector<ClapParamChange>& changes);
  static const void* OVRA_CLAP_CALL HostExtension(const clap::Host* h, const char* id);
  static ClapHost& Of(const clap::Host* h) { return *static_cast<ClapHost*>(h->hostData); }
  bool OnMainThread() const;

  std::shared_ptr<hosts::Module> module;
  const clap::PluginEntry* entry = nullptr;
  std::string path;
  clap::Host hostRecord{};
  const clap::Plugin* plugin = nullptr;
  bool active = false;
  bool processing = false;
  double tempo = 0.0;
  bool playing = true;
  double samplePos = 0.0;
  double rate = 0.0;
  uint64_t steadyTime = 0;
  std::vector<std::pair<clap::Id, uint32_t>> timers;
  std::vector<std::pair<int, uint32_t>> fds;
  clap::Id nextTimer = 1;
  mutable std::mutex resizeMutex;
  std::vector<ClapResizeRequest> resizeRequests;
  std::function<bool(uint32_t, uint32_t)> resizeHandler;
};

}  // namespace ovra
