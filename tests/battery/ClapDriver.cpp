// The CLAP driver: loads the bundle with the host kit's loader, creates instances through
// clap_entry's plug-in factory and talks to them only through the plug-in
// record and its extensions, as a CLAP host does. Written over our own
// description of the binary interface.
//
// Where the battery's interface is looser than CLAP, the driver does what a
// careful CLAP host would: parameter changes go to the plug-in as events
// (through flush when no block is being processed, else with the next
// block), a change of rate or block size while active deactivates and
// reactivates, and both state scopes are the plug-in's one state.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "ClapHost.h"
#include "Driver.h"
#include "Module.h"
#include "formats/clap/ClapAbi.h"

namespace ovra::battery {

namespace {

// What the driver keeps from one load: the entry record, the path and the preset keys. Each
// instance holds this by reference, so the driver that owns it must outlive every instance it
// made.
struct Module {
  const clap::PluginEntry* entry = nullptr;
  std::string path;
  std::vector<std::string> presetKeys;  // from preset discovery, in order
};

// Preset discovery (the kit's): the load keys of the module's own presets,
// in order; none when discovery fails.
std::vector<std::string> DiscoverPresetKeys(const clap::PluginEntry* entry) {
  std::vector<std::string> keys;
  try {
    for (const ClapDiscoveredPreset& preset : DiscoverClapPresets(*entry).presets) keys.push_back(preset.loadKey);
  } catch (const ClapHostError&) {
    // A failure partway through discards the keys already gathered, so the list is either complete
    // or empty.
    keys.clear();
  }
  return keys;
}

// Marks that the current thread is acting in the audio role. IsAudio reports it, and IsMain
// refuses while it is set, so the plug-in's thread checks see the role the host is playing, not
// only the thread's identity.
thread_local bool tlsAudio = false;

// Scope guard around each call made in the audio role. Its destructor resets to false rather than
// to a saved value, so guards are only used one at a time here.
struct AudioRole {
  AudioRole() { tlsAudio = true; }
  ~AudioRole() { tlsAudio = false; }
};

class ClapInstance final : public Instance {
 public:
  // The constructing thread becomes the main thread that IsMain compares against. Only the
  // factory's first descriptor is created. On any failure, plugin stays null, Valid reports false
  // and the destructor does nothing.
  ClapInstance(const Module& m) : module(m), mainThread(std::this_thread::get_id()) {
    host.clapVersion = clap::kVersion;
    // Lets the static callbacks below find this instance through Of(h).
    host.hostData = this;
    host.name = "ovra-battery";
    host.vendor = "Ovra";
    host.url = "";
    host.version = "1.0";
    host.getExtension = &HostExtension;
    // Restart and process requests are ignored. A callback request only sets a flag, which
    // IdleEditor consumes.
    host.requestRestart = &Ignore;
    host.requestProcess = &Ignore;
    host.requestCallback = &RequestCallback;
    const auto* factory = static_cast<const clap::PluginFactory*>(m.entry->getFactory(clap::kPluginFactoryId));
    if (!factory || factory->getPluginCount(factory) == 0) return;
    const clap::PluginDescriptor* desc = factory->getPluginDescriptor(factory, 0);
    if (!desc) return;
    plugin = factory->createPlugin(factory, &host, desc->id);
    // A plug-in whose init fails is destroyed before the pointer is cleared, so it is neither
    // leaked nor touched again.
    if (plugin && !plugin->init(plugin)) {
      plugin->destroy(plugin);
      plugin = nullptr;
    }
    if (!plugin) return;
    // These four extensions are fetched once after init. Latency, tail, preset load, timer and
    // descriptor support are fetched on each use.
    params = Ext<clap::PluginParams>(clap::kExtParams);
    state = Ext<clap::PluginState>(clap::kExtState);
    ports = Ext<clap::PluginAudioPorts>(clap::kExtAudioPorts);
    gui = Ext<clap::PluginGui>(clap::kExtGui);
    // Changes made while processing wait in one slot per parameter for the
    // next block, as hosts hand them over: no lock between the threads.
    const size_t n = params ? params->count(plugin) : 0;
    // One slot per parameter index, with ids resolved now. An index whose info cannot be read gets
    // kInvalidId. For example, three parameters give slots 0 to 2.
    waiting = std::make_unique<Waiting[]>(n);
    waitingCount = n;
    for (size_t idx = 0; idx < n; ++idx) {
      clap::ParamInfo info{};
      waiting[idx].id = Info(static_cast<int>(idx), info) ? info.id : clap::kInvalidId;
    }
    // Run adds at most one event per slot, so this reservation keeps push_back from allocating
    // during a block.
    blockEvents.events.reserve(n);
  }

  // Teardown order: editor first, then stop processing and deactivate, and only then destroy the
  // plug-in.
  ~ClapInstance() override {
    if (!plugin) return;
    CloseEditor();
    Activate(false);
    plugin->destroy(plugin);
  }

  bool Valid() const { return plugin != nullptr; }

  // Example: active at 44100 with 512 frames, then Prepare(48000, 256) deactivates and reactivates
  // with the new values. When inactive, the values are only stored and used by the next Start.
  void Prepare(double rate, int maxBlock) override {
    sampleRate = rate;
    blockSize = maxBlock;
    // A new rate or block size while active: the host restarts the plug-in.
    if (active) {
      Activate(false);
      Activate(true);
    }
  }

  std::string Format() const override { return "clap"; }
  void Start() override { Activate(true); }
  void Stop() override { Activate(false); }

  // The plug-in is activated with a minimum of 1 frame and a maximum of blockSize clamped to at
  // least 1, so 0 becomes 1. startProcessing runs in the audio role straight after activation, and
  // its result decides how SetNormalized routes changes. Stopping calls stopProcessing only if
  // starting succeeded, then deactivates in the main role.
  void Activate(bool on) {
    if (on && !active) {
      active = plugin->activate(plugin, sampleRate, 1, static_cast<uint32_t>(std::max(1, blockSize)));
      if (active) {
        AudioRole audio;
        processing = plugin->startProcessing(plugin);
      }
    } else if (!on && active) {
      {
        AudioRole audio;
        if (processing) plugin->stopProcessing(plugin);
      }
      processing = false;
      plugin->deactivate(plugin);
      active = false;
    }
  }

  int InputChannels() const override { return Channels(true); }
  int OutputChannels() const override { return Channels(false); }

  void Process(float** inputs, float** outputs, int frames) override { Run(inputs, outputs, frames); }
  // Double blocks are always offered. Run fills the 64-bit buffer fields for them.
  bool CanProcessDouble() override { return true; }
  void Process(double** inputs, double** outputs, int frames) override { Run(inputs, outputs, frames); }

  int LatencySamples() override {
    const auto* latency = Ext<clap::PluginLatency>(clap::kExtLatency);
    return latency ? static_cast<int>(latency->get(plugin)) : 0;
  }
  int64_t TailSamples() override {
    const auto* tail = Ext<clap::PluginTail>(clap::kExtTail);
    return tail ? static_cast<int64_t>(tail->get(plugin)) : 0;
  }

  int NumParameters() override { return params ? static_cast<int>(params->count(plugin)) : 0; }
  // The last byte is forced to a terminator, so a name that fills the fixed buffer still converts
  // as a bounded string.
  std::string ParameterName(int idx) override {
    clap::ParamInfo info{};
    if (!Info(idx, info)) return {};
    info.name[sizeof info.name - 1] = '\0';
    return info.name;
  }
  // Linear mapping from normalized to plain value, with no clamping. Example: range -1 to 1 and
  // normalized 0.75 give -1 + 0.75 * 2 = 0.5.
  void SetNormalized(int idx, double normalized) override {
    clap::ParamInfo info{};
    if (!Info(idx, info)) return;
    clap::ParamValueEvent ev{};
    ev.header = {sizeof ev, 0, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    ev.paramId = info.id;
    ev.noteId = -1;
    ev.portIndex = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = info.minValue + normalized * (info.maxValue - info.minValue);
    // A second change to the same index before the next block overwrites the first, so only the
    // latest value reaches the plug-in. The release store of set, after the value, pairs with
    // Run's acquire exchange, so the block reads the value written here.
    if (processing && static_cast<size_t>(idx) < waitingCount) {
      // Processing: the change goes with the next block, at its first frame.
      Waiting& slot = waiting[static_cast<size_t>(idx)];
      slot.value.store(ev.value, std::memory_order_relaxed);
      slot.set.store(true, std::memory_order_release);
      return;
    }
    // Keeps this flush from running alongside a processing block.
    std::lock_guard lock(audioMutex);
    // Not processing: the change goes through flush at once (from the audio
    // role while active, as the standard has it).
    EventList list{{ev}};
    // The sink accepts and drops any events the plug-in sends back from flush.
    Sink sink;
    // Flush is called in the audio role while active and in the main role otherwise.
    if (active) {
      AudioRole audio;
      params->flush(plugin, &list.record, &sink.record);
    } else {
      params->flush(plugin, &list.record, &sink.record);
    }
  }
  // Inverse of SetNormalized: 0.5 in the range -1 to 1 gives 0.75. A failed read, or a zero or
  // negative span, gives 0.
  double GetNormalized(int idx) override {
    clap::ParamInfo info{};
    double value = 0.0;
    if (!Info(idx, info) || !params->getValue(plugin, info.id, &value)) return 0.0;
    const double span = info.maxValue - info.minValue;
    return span > 0.0 ? (value - info.minValue) / span : 0.0;
  }

  // The count comes from the presets discovered at load time, not from the plug-in instance.
  int NumPrograms() override { return static_cast<int>(module.presetKeys.size()); }
  // current changes only when the plug-in accepts the load.
  void SelectProgram(int idx) override {
    const auto* load = Ext<clap::PluginPresetLoad>(clap::kExtPresetLoad);
    if (!load) return;
    // Keys outside the list are passed on too: the plug-in refuses them.
    const std::string key =
        idx >= 0 && idx < NumPrograms() ? module.presetKeys[static_cast<size_t>(idx)] : std::to_string(idx);
    if (load->fromLocation(plugin, clap::kPresetLocationPlugin, nullptr, key.c_str())) current = idx;
  }

  // Both scopes save the same state. A missing state extension and a failed save both give an
  // empty vector.
  std::vector<uint8_t> GetState(StateScope) override {
    Sink sink;
    if (!state) return {};
    const clap::OutputStream stream{&sink, &Sink::Write};
    if (!state->save(plugin, &stream)) return {};
    return sink.bytes;
  }
  bool SetState(const void* data, size_t size, StateScope) override {
    if (!state) return false;
    // Reads start at position 0. Short reads happen near the end, and a read at the end returns 0.
    Source source{static_cast<const uint8_t*>(data), size, 0};
    const clap::InputStream stream{&source, &Source::Read};
    return state->load(plugin, &stream);
  }

  // Only an embedded X11 editor counts; floating windows are not asked about.
  bool HasEditor() override { return gui && gui->isApiSupported(plugin, clap::kWindowApiX11, false); }
  bool EditorSize(int& width, int& height) override {
    if (!HasEditor()) return false;
    // The editor is created lazily and shared with OpenEditor. A failed create leaves editorMade
    // false, so the next call tries again.
    if (!editorMade) editorMade = gui->create(plugin, clap::kWindowApiX11, false);
    uint32_t w = 0;
    uint32_t h = 0;
    if (!editorMade || !gui->getSize(plugin, &w, &h)) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
  }
  bool OpenEditor(void* parentWindow) override {
    // The parent pointer is passed on as an X11 window id.
    const auto parent = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parentWindow));
    if (!HasEditor()) return false;
    if (!editorMade) editorMade = gui->create(plugin, clap::kWindowApiX11, false);
    clap::Window window{};
    window.api = clap::kWindowApiX11;
    window.x11 = parent;
    return editorMade && gui->setParent(plugin, &window) && gui->show(plugin);
  }
  // The host's event loop: main-thread callbacks, due timers, readable descriptors.
  void IdleEditor() override {
    // The flag is cleared before the callback, so a request made during onMainThread is kept for
    // the next idle.
    if (callbackRequested.exchange(false)) plugin->onMainThread(plugin);
    if (const auto* t = Ext<clap::PluginTimerSupport>(clap::kExtTimerSupport)) {
      // The loop runs over a copy, so the plug-in can register or unregister timers inside
      // onTimer. Periods are not kept, so each registered timer fires on every idle.
      for (clap::Id id : std::vector<clap::Id>(timers)) t->onTimer(plugin, id);
    }
    if (const auto* f = Ext<clap::PluginPosixFdSupport>(clap::kExtPosixFdSupport)) {
      for (int fd : std::vector<int>(fds)) {
        // A zero timeout makes this a non-blocking check. Only readability is polled and reported.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) f->onFd(plugin, fd, clap::kPosixFdRead);
      }
    }
  }
  // Destroys only an editor that was created, so repeated calls are harmless.
  void CloseEditor() override {
    if (editorMade) gui->destroy(plugin);
    editorMade = false;
  }

 private:
  using EventList = ClapInputEvents;  // the kit's
  // Serves two roles: an output event list that accepts and drops events, and an output stream
  // that appends every byte written.
  struct Sink {
    std::vector<uint8_t> bytes;
    clap::OutputEvents record{this, &Push};
    static bool OVRA_CLAP_CALL Push(const clap::OutputEvents*, const clap::EventHeader*) { return true; }
    static int64_t OVRA_CLAP_CALL Write(const clap::OutputStream* s, const void* data, uint64_t size) {
      auto& bytes = static_cast<Sink*>(s->ctx)->bytes;
      const auto* p = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), p, p + size);
      return static_cast<int64_t>(size);
    }
  };
  // Reads only within the bytes given: never past them.
  struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    static int64_t OVRA_CLAP_CALL Read(const clap::InputStream* s, void* out, uint64_t n) {
      auto* self = static_cast<Source*>(s->ctx);
      // Example: size 10, pos 8, a request for 4 gives 2 bytes. A later request gives 0, which
      // marks the end.
      const size_t count = static_cast<size_t>(std::min<uint64_t>(n, self->size - self->pos));
      if (count) std::memcpy(out, self->data + self->pos, count);
      self->pos += count;
      return static_cast<int64_t>(count);
    }
  };

  // Returns null when the plug-in does not offer the extension.
  template <typename T>
  const T* Ext(const char* id) const {
    return static_cast<const T*>(plugin->getExtension(plugin, id));
  }

  // A negative index is rejected before the cast, so it never wraps to a large unsigned index.
  bool Info(int idx, clap::ParamInfo& info) const {
    return params && idx >= 0 && params->getInfo(plugin, static_cast<uint32_t>(idx), &info);
  }

  // Only the first port in each direction is counted. Without port information, input is 0
  // channels and output is 2.
  int Channels(bool input) const {
    clap::AudioPortInfo info{};
    if (!ports || ports->count(plugin, input) == 0 || !ports->get(plugin, 0, input, &info)) return input ? 0 : 2;
    return static_cast<int>(info.channelCount);
  }

  template <typename Sample>
  void Run(Sample** inputs, Sample** outputs, int frames) {
    clap::AudioBuffer in{};
    clap::AudioBuffer out{};
    in.channelCount = static_cast<uint32_t>(InputChannels());
    out.channelCount = static_cast<uint32_t>(OutputChannels());
    // The sample size picks the 64-bit or 32-bit pointer field.
    if constexpr (sizeof(Sample) == sizeof(double)) {
      in.data64 = inputs;
      out.data64 = outputs;
    } else {
      in.data32 = inputs;
      out.data32 = outputs;
    }
    const TimeAnswer t = time;
    clap::TransportEvent transport{};
    transport.header = {sizeof transport, 0, clap::kCoreEventSpace, clap::kEventTransport, 0};
    transport.flags = t.playing ? clap::kTransportIsPlaying : 0u;
    // A non-finite position or a zero rate leaves out the seconds timeline. Example: samplePos
    // 88200 at 44100 is 2 seconds, scaled by kSecTimeFactor. The clamp bounds the value before
    // rounding.
    if (std::isfinite(t.samplePos) && sampleRate > 0.0) {
      transport.flags |= clap::kTransportHasSecondsTimeline;
      const double seconds = t.samplePos / sampleRate;
      transport.songPosSeconds = static_cast<int64_t>(
          std::llround(std::clamp(seconds, -1e9, 1e9) * static_cast<double>(clap::kSecTimeFactor)));
    }
    if (t.tempoValid) {
      transport.flags |= clap::kTransportHasTempo;
      transport.tempo = t.tempo;
    }
    // The time signature is always reported as 4/4.
    transport.timeSigNumerator = 4;
    transport.timeSigDenominator = 4;
    // The changes waiting for this block (capacity reserved: no allocation).
    EventList& events = blockEvents;
    events.events.clear();
    for (size_t idx = 0; idx < waitingCount; ++idx) {
      // The exchange clears each slot as it is taken, so each queued change is delivered in
      // exactly one block.
      if (!waiting[idx].set.exchange(false, std::memory_order_acquire)) continue;
      clap::ParamValueEvent ev{};
      ev.header = {sizeof ev, 0, clap::kCoreEventSpace, clap::kEventParamValue, 0};
      ev.paramId = waiting[idx].id;
      ev.noteId = -1;
      ev.portIndex = -1;
      ev.channel = -1;
      ev.key = -1;
      ev.value = waiting[idx].value.load(std::memory_order_relaxed);
      events.events.push_back(ev);
    }
    Sink sink;
    clap::Process process{};
    // -1 tells the plug-in that no steady sample clock is provided.
    process.steadyTime = -1;
    process.framesCount = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    // The transport is passed only when timing is available; otherwise the plug-in sees null.
    process.transport = t.available ? &transport : nullptr;
    process.audioInputs = &in;
    process.audioOutputs = &out;
    // No input port is passed when the plug-in reports no input channels.
    process.audioInputsCount = in.channelCount > 0 ? 1 : 0;
    process.audioOutputsCount = 1;
    process.inEvents = &events.record;
    process.outEvents = &sink.record;
    {
      std::lock_guard lock(audioMutex);
      AudioRole audio;
      ModuleCall call;
      plugin->process(plugin, &process);
    }
    time.samplePos += frames;
  }

  static const void* OVRA_CLAP_CALL HostExtension(const clap::Host*, const char* id);
  static void OVRA_CLAP_CALL Ignore(const clap::Host*) {}
  // May be called from any thread, hence the atomic flag.
  static void OVRA_CLAP_CALL RequestCallback(const clap::Host* h) {
    static_cast<ClapInstance*>(h->hostData)->callbackRequested = true;
  }
  static ClapInstance& Of(const clap::Host* h) { return *static_cast<ClapInstance*>(h->hostData); }
  // During Activate's startProcessing, the main thread reports as audio, not main, because of the
  // role flag.
  static bool OVRA_CLAP_CALL IsMain(const clap::Host* h) {
    return !tlsAudio && std::this_thread::get_id() == Of(h).mainThread;
  }
  static bool OVRA_CLAP_CALL IsAudio(const clap::Host*) { return tlsAudio; }
  // The period is ignored. Ids count up from 1 and are never reused.
  static bool OVRA_CLAP_CALL RegisterTimer(const clap::Host* h, uint32_t, clap::Id* id) {
    if (!id) return false;
    *id = Of(h).nextTimer++;
    Of(h).timers.push_back(*id);
    return true;
  }
  static bool OVRA_CLAP_CALL UnregisterTimer(const clap::Host* h, clap::Id id) {
    auto& t = Of(h).timers;
    const auto it = std::find(t.begin(), t.end(), id);
    if (it == t.end()) return false;
    t.erase(it);
    return true;
  }
  // Flags are ignored; only readability is ever polled. Registering the same descriptor twice adds
  // a second entry, and unregistering removes the first match.
  static bool OVRA_CLAP_CALL RegisterFd(const clap::Host* h, int fd, uint32_t) {
    Of(h).fds.push_back(fd);
    return true;
  }
  static bool OVRA_CLAP_CALL ModifyFd(const clap::Host*, int, uint32_t) { return true; }
  static bool OVRA_CLAP_CALL UnregisterFd(const clap::Host* h, int fd) {
    auto& f = Of(h).fds;
    const auto it = std::find(f.begin(), f.end(), fd);
    if (it == f.end()) return false;
    f.erase(it);
    return true;
  }
  // Rescan, clear and mark-dirty requests are accepted and do nothing.
  static void OVRA_CLAP_CALL Rescan(const clap::Host*, uint32_t) {}
  static void OVRA_CLAP_CALL Clear(const clap::Host*, clap::Id, uint32_t) {}
  static void OVRA_CLAP_CALL MarkDirty(const clap::Host*) {}

  const Module& module;
  std::thread::id mainThread;
  clap::Host host{};
  const clap::Plugin* plugin = nullptr;
  const clap::PluginParams* params = nullptr;
  const clap::PluginState* state = nullptr;
  const clap::PluginAudioPorts* ports = nullptr;
  const clap::PluginGui* gui = nullptr;
  std::mutex audioMutex;  // one block or one flush at a time
  // Written by SetNormalized and consumed by Run, possibly on different threads.
  struct Waiting {
    clap::Id id = 0;
    std::atomic<double> value{0.0};
    std::atomic<bool> set{false};
  };
  std::unique_ptr<Waiting[]> waiting;
  size_t waitingCount = 0;
  EventList blockEvents;
  double sampleRate = 44100.0;
  int blockSize = 512;
  bool active = false;
  // Atomic because SetNormalized may read it while another thread starts or stops processing.
  std::atomic<bool> processing{false};
  bool editorMade = false;
  int current = 0;
  std::atomic<bool> callbackRequested{false};
  std::vector<clap::Id> timers;
  std::vector<int> fds;
  clap::Id nextTimer = 1;

 public:
  // Static records, so the pointers HostExtension hands out stay valid for as long as the plug-in
  // keeps them.
  static constexpr clap::HostThreadCheck kThreadCheck{&IsMain, &IsAudio};
  static constexpr clap::HostTimerSupport kTimers{&RegisterTimer, &UnregisterTimer};
  static constexpr clap::HostPosixFdSupport kFds{&RegisterFd, &ModifyFd, &UnregisterFd};
  static constexpr clap::HostParams kParams{&Rescan, &Clear, &Ignore};
  static constexpr clap::HostState kState{&MarkDirty};
};

// Ids are matched by string comparison. A null or unknown id gets null.
const void* OVRA_CLAP_CALL ClapInstance::HostExtension(const clap::Host*, const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, clap::kExtThreadCheck) == 0) return &kThreadCheck;
  if (std::strcmp(id, clap::kExtTimerSupport) == 0) return &kTimers;
  if (std::strcmp(id, clap::kExtPosixFdSupport) == 0) return &kFds;
  if (std::strcmp(id, clap::kExtParams) == 0) return &kParams;
  if (std::strcmp(id, clap::kExtState) == 0) return &kState;
  return nullptr;
}

class ClapDriver final : public Driver {
 public:
  const char* Format() const override { return "clap"; }

  // The entry must have init, getFactory and a compatible version before init is called with the
  // loadable path.
  bool Load(const std::string& path, std::string& error) override {
    const std::string where = hosts::LoadablePath(path);
    const std::shared_ptr<hosts::Module> handle = hosts::Module::Open(path, error);
    if (!handle) return false;
    // Kept loaded for the life of the process, as hosts keep a module between instances.
    handle->KeepLoaded();
    module.entry = static_cast<const clap::PluginEntry*>(handle->Symbol(clap::kEntrySymbol));
    if (!module.entry || !module.entry->init || !module.entry->getFactory ||
        !clap::IsCompatible(module.entry->clapVersion)) {
      error = path + " has no usable clap_entry";
      return false;
    }
    if (!module.entry->init(where.c_str())) {
      error = path + ": clap_entry.init failed";
      return false;
    }
    module.path = path;
    // Presets are discovered once per load, after init.
    module.presetKeys = DiscoverPresetKeys(module.entry);
    return true;
  }

  std::unique_ptr<Instance> Instantiate(std::string& error) override {
    // Every instance shares this driver's Module. An invalid instance is dropped, and its
    // destructor does nothing because the plug-in is null.
    auto instance = std::make_unique<ClapInstance>(module);
    if (!instance->Valid()) {
      error = "the plug-in factory made no instance, or its init failed";
      return nullptr;
    }
    return instance;
  }

 private:
  Module module;
};

}  // namespace

// The driver is the only type exposed. Load must succeed before Instantiate is called.
std::unique_ptr<Driver> MakeClapDriver() { return std::make_unique<ClapDriver>(); }

}  // namespace ovra::battery
