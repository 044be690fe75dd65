/*
 * Implements a CLAP test host that loads a module, resolves its entry, creates one plug-in and
 * drives it the way a DAW does. The host record's hostData points back at the ClapHost, so every
 * host call in ClapHostCalls records counts, flags, logs and requests into the host's public
 * fields. Thread checks combine the main thread id captured by the constructor with a thread-local
 * flag that AudioScope sets around audio-side calls. Process, Flush, state streams and preset
 * discovery each wrap the plug-in's C interface in small adapters (EventList, OutList, Sink,
 * Source, Indexer) that live only for one call. The expected order is constructor, Create,
 * Activate, StartProcessing, then Process blocks; Destroy and the destructor unwind in reverse.
 */
#include "ClapHost.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace ovra {

namespace {

// True only while an AudioScope lives on this thread; IsAudio reports it directly and IsMain
// requires it false, so the main thread counts as audio inside Process.
thread_local bool tlsAudio = false;

// Marks the enclosing call as audio-thread work. The destructor sets the flag to false rather than
// restoring an earlier value.
struct AudioScope {
  AudioScope() { tlsAudio = true; }
  ~AudioScope() { tlsAudio = false; }
};

// One id shared by every ClapHost in the process; it stays default-constructed until a ClapHost
// constructor assigns it, and the most recently constructed host's thread is the one that counts.
std::thread::id& MainThreadId() {
  static std::thread::id id;
  return id;
}

// Input events over a list of parameter changes (kept sorted by the caller).
struct EventList : ClapInputEvents {
  // Builds one ParamValueEvent per change in the given order, without sorting. Note id, port,
  // channel and key are set to -1, the CLAP wildcard, so each change applies to the whole
  // parameter.
  explicit EventList(const std::vector<ClapParamChange>& changes) {
    for (const ClapParamChange& c : changes) {
      clap::ParamValueEvent ev{};
      ev.header = {sizeof ev, c.time, clap::kCoreEventSpace, clap::kEventParamValue, 0};
      ev.paramId = c.param;
      ev.noteId = -1;
      ev.portIndex = -1;
      ev.channel = -1;
      ev.key = -1;
      ev.value = c.value;
      events.push_back(ev);
    }
  }
};

// Output event adapter whose record carries this as ctx, so Push can find the vector. An OutList
// is built in place for one call and must not be copied while the plug-in holds the record.
struct OutList {
  std::vector<ClapOutEvent>* sink;
  clap::OutputEvents record{this, &Push};
  static bool OVRA_CLAP_CALL Push(const clap::OutputEvents* list, const clap::EventHeader* ev) {
    auto* self = static_cast<OutList*>(list->ctx);
    // Null events and events outside the core space are refused with false and are not recorded.
    if (!ev || ev->spaceId != clap::kCoreEventSpace) return false;
    ClapOutEvent out;
    out.type = ev->type;
    // The size checks keep a shorter struct from being read as a full event. Gesture events record
    // only the parameter id, so their value stays 0.0.
    if (ev->type == clap::kEventParamValue && ev->size >= sizeof(clap::ParamValueEvent)) {
      const auto* v = reinterpret_cast<const clap::ParamValueEvent*>(ev);
      out.param = v->paramId;
      out.value = v->value;
    } else if ((ev->type == clap::kEventParamGestureBegin || ev->type == clap::kEventParamGestureEnd) &&
               ev->size >= sizeof(clap::ParamGestureEvent)) {
      out.param = reinterpret_cast<const clap::ParamGestureEvent*>(ev)->paramId;
    } else {
      // Any other core event type, or a short one, is refused.
      return false;
    }
    self->sink->push_back(out);
    return true;
  }
};

// ---- Host extension records ----

bool OVRA_CLAP_CALL IsMain(const clap::Host*) { return !tlsAudio && std::this_thread::get_id() == MainThreadId(); }
bool OVRA_CLAP_CALL IsAudio(const clap::Host*) { return tlsAudio; }
// Handed out by HostExtension for the thread-check id.
constexpr clap::HostThreadCheck kThreadCheck{&IsMain, &IsAudio};

}  // namespace

// Host calls whose thread the standard fixes are checked here.
struct ClapHostCalls {
  // Of(h) recovers the ClapHost from hostData, which the constructor set. A null message is logged
  // as empty, so the entry reads "severity: ".
  static void OVRA_CLAP_CALL Log(const clap::Host* h, int32_t severity, const char* msg) {
    ClapHost::Of(h).logs.push_back(std::to_string(severity) + ": " + (msg ? msg : ""));
  }
  static void OVRA_CLAP_CALL RequestRestart(const clap::Host* h) { ++ClapHost::Of(h).restartRequests; }
  // Accepted and ignored; the host only calls process when its user calls Process.
  static void OVRA_CLAP_CALL RequestProcess(const clap::Host*) {}
  // Atomic so an editor thread may ask; Idle consumes the count.
  static void OVRA_CLAP_CALL RequestCallback(const clap::Host* h) { ++ClapHost::Of(h).callbackRequests; }
  // Flags from several rescans accumulate by OR, so rescans with 1 and then 4 leave rescanFlags at
  // 5.
  static void OVRA_CLAP_CALL Rescan(const clap::Host* h, uint32_t flags) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    ++self.rescans;
    self.rescanFlags |= flags;
  }
  static void OVRA_CLAP_CALL Clear(const clap::Host* h, clap::Id, uint32_t) {
    // Only the thread is checked; the cleared id and flags are not recorded.
    if (!ClapHost::Of(h).OnMainThread()) ++ClapHost::Of(h).threadViolations;
  }
  static void OVRA_CLAP_CALL RequestFlush(const clap::Host* h) {
    ClapHost& self = ClapHost::Of(h);
    // Only a call from inside an AudioScope counts as a violation; main and other threads may
    // request a flush.
    if (tlsAudio) ++self.threadViolations;
    ++self.flushRequests;
  }
  static void OVRA_CLAP_CALL MarkDirty(const clap::Host* h) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    ++self.dirtyMarks;
  }
  static void OVRA_CLAP_CALL LatencyChanged(const clap::Host* h) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    ++self.latencyChanges;
  }
  // Counted without a thread check.
  static void OVRA_CLAP_CALL TailChanged(const clap::Host* h) { ++ClapHost::Of(h).tailChanges; }
  static void OVRA_CLAP_CALL PresetError(const clap::Host* h, uint32_t, const char*, const char* key, int32_t,
                                         const char* msg) {
    // A null key or message becomes empty, giving entries like "key: message".
    ClapHost::Of(h).presetErrors.push_back(std::string(key ? key : "") + ": " + (msg ? msg : ""));
  }
  static void OVRA_CLAP_CALL PresetLoaded(const clap::Host* h, uint32_t, const char*, const char* key) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    self.presetsLoaded.push_back(key ? key : "");
  }
  // The thread is checked before the arguments, so a bad call can count a violation and still
  // fail. Ids start at 1 and only increase: registering, unregistering and registering again gives
  // ids 1 and 2, never reusing 1.
  static bool OVRA_CLAP_CALL RegisterTimer(const clap::Host* h, uint32_t period, clap::Id* id) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    if (!id || period == 0) return false;
    *id = self.nextTimer++;
    self.timers.emplace_back(*id, period);
    return true;
  }
  // Removes the first timer with this id; an unknown id returns false.
  static bool OVRA_CLAP_CALL UnregisterTimer(const clap::Host* h, clap::Id id) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    const auto it = std::find_if(self.timers.begin(), self.timers.end(), [id](auto& t) { return t.first == id; });
    if (it == self.timers.end()) return false;
    self.timers.erase(it);
    return true;
  }
  // Negative descriptors are refused. The same descriptor registered twice is stored twice, and
  // UnregisterFd removes one entry per call.
  static bool OVRA_CLAP_CALL RegisterFd(const clap::Host* h, int fd, uint32_t flags) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    if (fd < 0) return false;
    self.fds.emplace_back(fd, flags);
    return true;
  }
  // Updates the first entry for the descriptor, with no thread check; an unregistered descriptor
  // returns false.
  static bool OVRA_CLAP_CALL ModifyFd(const clap::Host* h, int fd, uint32_t flags) {
    ClapHost& self = ClapHost::Of(h);
    for (auto& f : self.fds) {
      if (f.first == fd) {
        f.second = flags;
        return true;
      }
    }
    return false;
  }
  static bool OVRA_CLAP_CALL UnregisterFd(const clap::Host* h, int fd) {
    ClapHost& self = ClapHost::Of(h);
    if (!self.OnMainThread()) ++self.threadViolations;
    const auto it = std::find_if(self.fds.begin(), self.fds.end(), [fd](auto& f) { return f.first == fd; });
    if (it == self.fds.end()) return false;
    self.fds.erase(it);
    return true;
  }
  static void OVRA_CLAP_CALL GuiResizeHintsChanged(const clap::Host*) {}
  // Every request is recorded, with the thread it came from, even when it is then refused. The
  // handler is copied under the lock and called outside it, so a handler may call SetResizeHandler
  // or ResizeRequests without taking the same mutex twice.
  static bool OVRA_CLAP_CALL GuiRequestResize(const clap::Host* h, uint32_t width, uint32_t height) {
    ClapHost& self = ClapHost::Of(h);
    std::function<bool(uint32_t, uint32_t)> handler;
    {
      std::lock_guard<std::mutex> lock(self.resizeMutex);
      self.resizeRequests.push_back({width, height, self.OnMainThread()});
      handler = self.resizeHandler;
    }
    // Refusal wins over the handler; with no handler set, an accepted request succeeds.
    if (!self.acceptResize.load()) return false;
    return !handler || handler(width, height);
  }
  // Show and hide requests are always refused.
  static bool OVRA_CLAP_CALL GuiRequestShow(const clap::Host*) { return false; }
  static bool OVRA_CLAP_CALL GuiRequestHide(const clap::Host*) { return false; }
  static void OVRA_CLAP_CALL GuiClosed(const clap::Host*, bool) {}

  // Static tables shared by all hosts; each callback finds its own host through the clap::Host
  // pointer it receives.
  static constexpr clap::HostLog kLog{&Log};
  static constexpr clap::HostParams kParams{&Rescan, &Clear, &RequestFlush};
  static constexpr clap::HostState kState{&MarkDirty};
  static constexpr clap::HostLatency kLatency{&LatencyChanged};
  static constexpr clap::HostTail kTail{&TailChanged};
  static constexpr clap::HostPresetLoad kPresetLoad{&PresetError, &PresetLoaded};
  static constexpr clap::HostTimerSupport kTimers{&RegisterTimer, &UnregisterTimer};
  static constexpr clap::HostPosixFdSupport kFds{&RegisterFd, &ModifyFd, &UnregisterFd};
  static constexpr clap::HostGui kGui{&GuiResizeHintsChanged, &GuiRequestResize, &GuiRequestShow, &GuiRequestHide,
                                      &GuiClosed};
};

// Matches the id by string. Timer and descriptor support are offered only when offerTimers and
// offerFds allow it, read at the moment the plug-in asks; a null or unknown id gives nullptr.
const void* OVRA_CLAP_CALL ClapHost::HostExtension(const clap::Host* h, const char* id) {
  if (!id) return nullptr;
  const ClapHost& self = Of(h);
  const std::string e = id;
  if (e == clap::kExtThreadCheck) return &kThreadCheck;
  if (e == clap::kExtLog) return &ClapHostCalls::kLog;
  if (e == clap::kExtParams) return &ClapHostCalls::kParams;
  if (e == clap::kExtState) return &ClapHostCalls::kState;
  if (e == clap::kExtLatency) return &ClapHostCalls::kLatency;
  if (e == clap::kExtTail) return &ClapHostCalls::kTail;
  if (e == clap::kExtPresetLoad) return &ClapHostCalls::kPresetLoad;
  if (e == clap::kExtTimerSupport) return self.offerTimers ? &ClapHostCalls::kTimers : nullptr;
  if (e == clap::kExtPosixFdSupport) return self.offerFds ? &ClapHostCalls::kFds : nullptr;
  if (e == clap::kExtGui) return &ClapHostCalls::kGui;
  return nullptr;
}

// IsMain ignores the host pointer; the check depends only on the calling thread.
bool ClapHost::OnMainThread() const { return IsMain(&hostRecord); }

// The current thread becomes the main thread before anything else, so host calls made during entry
// init are judged against it.
ClapHost::ClapHost(const std::string& bundlePath) : path(bundlePath) {
  MainThreadId() = std::this_thread::get_id();
  std::string error;
  module = hosts::Module::Open(bundlePath, error);
  // The module is kept in a member, so it stays loaded for as long as the entry and plug-in are
  // used.
  if (!module) throw ClapHostError(error);
  entry = static_cast<const clap::PluginEntry*>(module->Symbol(clap::kEntrySymbol));
  // A missing init or getFactory, or an incompatible CLAP version, rejects the bundle before init
  // is called.
  if (!entry || !entry->init || !entry->getFactory || !clap::IsCompatible(entry->clapVersion)) {
    throw ClapHostError(bundlePath + " has no usable clap_entry");
  }
  if (!entry->init(bundlePath.c_str())) throw ClapHostError(bundlePath + ": entry init failed");
  // The host record is filled only after entry init; Create hands it to the plug-in, so it must be
  // complete by then.
  hostRecord.clapVersion = clap::kVersion;
  hostRecord.hostData = this;
  hostRecord.name = "Ovra test host";
  hostRecord.vendor = "Ovra";
  hostRecord.url = "";
  hostRecord.version = "1.0";
  hostRecord.getExtension = &HostExtension;
  hostRecord.requestRestart = &ClapHostCalls::RequestRestart;
  hostRecord.requestProcess = &ClapHostCalls::RequestProcess;
  hostRecord.requestCallback = &ClapHostCalls::RequestCallback;
}

// The plug-in is destroyed before deinit, and the module member is released only after this body,
// so the library is still loaded during both calls.
ClapHost::~ClapHost() {
  Destroy();
  if (entry && entry->deinit) entry->deinit();
}

// Asks the entry on every call; the factory pointer is not cached.
const clap::PluginFactory* ClapHost::Factory() const {
  return static_cast<const clap::PluginFactory*>(entry->getFactory(clap::kPluginFactoryId));
}

// Any previous instance is torn down first, so Create can be called again. Descriptor 0 supplies
// the id when none is given, so an empty id means the first plug-in.
void ClapHost::Create(const std::string& id) {
  Destroy();
  const clap::PluginFactory* factory = Factory();
  if (!factory || factory->getPluginCount(factory) == 0) throw ClapHostError(path + ": no plug-in factory");
  const clap::PluginDescriptor* desc = factory->getPluginDescriptor(factory, 0);
  if (!desc) throw ClapHostError(path + ": no descriptor");
  plugin = factory->createPlugin(factory, &hostRecord, id.empty() ? desc->id : id.c_str());
  if (!plugin) throw ClapHostError(path + ": create_plugin failed");
  // A failed init destroys the instance and leaves plugin null before throwing, so a later Destroy
  // does nothing.
  if (!plugin->init(plugin)) {
    plugin->destroy(plugin);
    plugin = nullptr;
    throw ClapHostError(path + ": plug-in init failed");
  }
}

// Unwinds in reverse order of set-up: stop processing, deactivate, destroy. With no plug-in it
// does nothing.
void ClapHost::Destroy() {
  if (!plugin) return;
  if (processing) StopProcessing();
  if (active) Deactivate();
  plugin->destroy(plugin);
  plugin = nullptr;
}

bool ClapHost::Activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
  // The rate is kept only on success; Run needs it to fill the transport timelines.
  active = plugin->activate(plugin, sampleRate, minFrames, maxFrames);
  if (active) rate = sampleRate;
  return active;
}

void ClapHost::Deactivate() {
  // Processing must stop before deactivation, so Deactivate stops it itself.
  if (processing) StopProcessing();
  plugin->deactivate(plugin);
  active = false;
}

bool ClapHost::StartProcessing() {
  // Runs inside an AudioScope, so thread checks made during start and stop processing report the
  // audio thread.
  AudioScope audio;
  processing = plugin->startProcessing(plugin);
  return processing;
}

void ClapHost::StopProcessing() {
  AudioScope audio;
  plugin->stopProcessing(plugin);
  processing = false;
}

template <typename Sample>
int32_t ClapHost::Run(Sample* const* in, Sample* const* out, uint32_t channels, uint32_t frames,
                      const std::vector<ClapParamChange>& changes) {
  // A null in or out array gives an empty pointer list and zero channels, while the bus itself is
  // still declared.
  std::vector<Sample*> inPtrs(in, in + (in ? channels : 0));
  std::vector<Sample*> outPtrs(out, out + (out ? channels : 0));
  clap::AudioBuffer inBuffer{};
  clap::AudioBuffer outBuffer{};
  inBuffer.channelCount = in ? channels : 0;
  outBuffer.channelCount = out ? channels : 0;
  // The sample size picks the 64-bit pointers for double and the 32-bit pointers for float.
  if constexpr (sizeof(Sample) == sizeof(double)) {
    inBuffer.data64 = inPtrs.data();
    outBuffer.data64 = outPtrs.data();
  } else {
    inBuffer.data32 = inPtrs.data();
    outBuffer.data32 = outPtrs.data();
  }
  EventList events(changes);
  OutList sink{&outEvents};
  clap::TransportEvent transport{};
  transport.header = {sizeof transport, 0, clap::kCoreEventSpace, clap::kEventTransport, 0};
  // playing defaults to true, so the transport reports playing until SetPlaying(false).
  transport.flags = clap::kTransportHasTempo | (playing ? clap::kTransportIsPlaying : 0u);
  transport.tempo = tempo;
  // Timelines are filled only after a successful Activate has set the rate. At rate 48000 and
  // tempo 120, samplePos 48000 gives 1 second and 1 × 120 / 60 = 2 beats, each scaled by its
  // fixed-point factor and rounded.
  if (rate > 0.0) {
    const double seconds = samplePos / rate;
    transport.flags |= clap::kTransportHasSecondsTimeline | clap::kTransportHasBeatsTimeline;
    transport.songPosSeconds = static_cast<int64_t>(std::llround(seconds * static_cast<double>(clap::kSecTimeFactor)));
    transport.songPosBeats =
        static_cast<int64_t>(std::llround(seconds * tempo / 60.0 * static_cast<double>(clap::kBeatTimeFactor)));
  }
  // The time signature is fixed at 4/4.
  transport.timeSigNumerator = 4;
  transport.timeSigDenominator = 4;
  clap::Process process{};
  process.steadyTime = static_cast<int64_t>(steadyTime);
  process.framesCount = frames;
  // tempo starts at 0, so there is no transport at all until SetTempo sets a positive tempo.
  process.transport = tempo > 0.0 ? &transport : nullptr;
  process.audioInputs = &inBuffer;
  process.audioOutputs = &outBuffer;
  // One input and one output bus are always declared, even with zero channels.
  process.audioInputsCount = 1;
  process.audioOutputsCount = 1;
  process.inEvents = &events.record;
  process.outEvents = &sink.record;
  // The scope opens just before the plug-in call, so building the events above is not counted as
  // audio-thread work.
  AudioScope audio;
  const int32_t status = plugin->process(plugin, &process);
  // Both clocks advance by the block length whatever status the plug-in returns: two 256-frame
  // blocks move the next block's start to 512.
  steadyTime += frames;
  samplePos += frames;
  return status;
}

int32_t ClapHost::Process(float* const* in, float* const* out, uint32_t channels, uint32_t frames,
                          const std::vector<ClapParamChange>& changes) {
  return Run(in, out, channels, frames, changes);
}

int32_t ClapHost::ProcessDouble(double* const* in, double* const* out, uint32_t channels, uint32_t frames,
                                const std::vector<ClapParamChange>& changes) {
  return Run(in, out, channels, frames, changes);
}

// Needs the params extension and throws without it. Input and output events work as in Process,
// but time and position do not advance.
void ClapHost::Flush(const std::vector<ClapParamChange>& changes) {
  const auto* params = Extension<clap::PluginParams>(clap::kExtParams);
  if (!params) throw ClapHostError("no params extension");
  EventList events(changes);
  OutList sink{&outEvents};
  if (active) {
    // While inactive the same call runs as a main-thread call instead.
    AudioScope audio;  // while active, flush comes from the audio thread
    params->flush(plugin, &events.record, &sink.record);
  } else {
    params->flush(plugin, &events.record, &sink.record);
  }
}

// Zero when there is no plug-in or no params extension.
uint32_t ClapHost::ParamCount() const {
  const auto* params = Extension<clap::PluginParams>(clap::kExtParams);
  return params ? params->count(plugin) : 0;
}

clap::ParamInfo ClapHost::ParamInfo(uint32_t index) const {
  const auto* params = Extension<clap::PluginParams>(clap::kExtParams);
  clap::ParamInfo info{};
  // A missing extension and a refused index both throw, naming the index.
  if (!params || !params->getInfo(plugin, index, &info))
    throw ClapHostError("no info for parameter " + std::to_string(index));
  return info;
}

double ClapHost::ParamValue(uint32_t id) const {
  const auto* params = Extension<clap::PluginParams>(clap::kExtParams);
  double v = 0.0;
  if (!params || !params->getValue(plugin, id, &v)) throw ClapHostError("no value for parameter " + std::to_string(id));
  return v;
}

std::string ClapHost::ValueToText(uint32_t id, double value) const {
  const auto* params = Extension<clap::PluginParams>(clap::kExtParams);
  char text[clap::kNameSize] = {};
  if (!params || !params->valueToText(plugin, id, value, text, sizeof text)) return "<none>";
  return text;
}

bool ClapHost::TextToValue(uint32_t id, const std::string& text, double& value) const {
  const auto* params = Extension<clap::PluginParams>(clap::kExtParams);
  // False when there is no params extension; otherwise the plug-in's answer.
  return params && params->textToValue(plugin, id, text.c_str(), &value);
}

namespace {

// Output stream adapter that collects written bytes. A positive piece caps each write, so a
// plug-in writing 10 bytes with piece 3 is told 3 were taken and must loop; zero or negative takes
// everything.
struct Sink {
  std::vector<uint8_t> bytes;
  int64_t piece = -1;
  static int64_t OVRA_CLAP_CALL Write(const clap::OutputStream* s, const void* data, uint64_t size) {
    auto* self = static_cast<Sink*>(s->ctx);
    int64_t n = static_cast<int64_t>(size);
    if (self->piece > 0) n = std::min(n, self->piece);
    const auto* p = static_cast<const uint8_t*>(data);
    self->bytes.insert(self->bytes.end(), p, p + n);
    return n;
  }
};

// Input stream adapter over a borrowed byte vector. The position is checked against failAfter
// before each read, so a read may cross the limit: 10 bytes with piece 4 and failAfter 6 read 4,
// then 4, then fail with -1. Without a limit the reads give 4, 4, 2 and then 0 at the end.
struct Source {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t pos = 0;
  int64_t piece = -1;
  int64_t failAfter = -1;
  static int64_t OVRA_CLAP_CALL Read(const clap::InputStream* s, void* data, uint64_t size) {
    auto* self = static_cast<Source*>(s->ctx);
    if (self->failAfter >= 0 && static_cast<int64_t>(self->pos) >= self->failAfter) return -1;
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(size, self->bytes->size() - self->pos));
    if (self->piece > 0) n = std::min(n, self->piece);
    if (n > 0) std::memcpy(data, self->bytes->data() + self->pos, static_cast<size_t>(n));
    self->pos += static_cast<size_t>(n);
    return n;
  }
};

}  // namespace

// Throws without the state extension or when save returns false; the bytes come back in the order
// they were written.
std::vector<uint8_t> ClapHost::SaveState(int64_t piece) {
  const auto* state = Extension<clap::PluginState>(clap::kExtState);
  if (!state) throw ClapHostError("no state extension");
  Sink sink;
  sink.piece = piece;
  const clap::OutputStream stream{&sink, &Sink::Write};
  if (!state->save(plugin, &stream)) throw ClapHostError("state save failed");
  return sink.bytes;
}

// Returns the plug-in's own answer, so a load that fails part-way through a read reports false
// rather than throwing.
bool ClapHost::LoadState(const std::vector<uint8_t>& bytes, int64_t piece, int64_t failAfter) {
  const auto* state = Extension<clap::PluginState>(clap::kExtState);
  if (!state) throw ClapHostError("no state extension");
  Source source;
  source.bytes = &bytes;
  source.piece = piece;
  source.failAfter = failAfter;
  const clap::InputStream stream{&source, &Source::Read};
  return state->load(plugin, &stream);
}

namespace {

// Collects provider output into a ClapDiscovery. current points at the last preset added and is
// reset on each Begin, so metadata that arrives before any Begin is dropped.
struct Indexer {
  ClapDiscovery* out = nullptr;
  ClapDiscoveredPreset* current = nullptr;
  // Only the number of declared file types is kept.
  static bool OVRA_CLAP_CALL Filetype(const clap::PresetIndexer* i, const clap::PresetFiletype*) {
    ++static_cast<Indexer*>(i->indexerData)->out->filetypes;
    return true;
  }
  // The location path itself is not stored; hasPath only records whether one was given.
  static bool OVRA_CLAP_CALL Location(const clap::PresetIndexer* i, const clap::PresetLocation* l) {
    if (!l) return false;
    static_cast<Indexer*>(i->indexerData)
        ->out->locations.push_back({l->flags, l->kind, l->name ? l->name : "", l->location != nullptr});
    return true;
  }
  static bool OVRA_CLAP_CALL Soundpack(const clap::PresetIndexer* i, const clap::PresetSoundpack* s) {
    // A soundpack without an id or a name is refused.
    if (!s || !s->id || !s->name) return false;
    static_cast<Indexer*>(i->indexerData)->out->soundpacks.emplace_back(s->id, s->name);
    return true;
  }
  // The indexer offers no extensions.
  static const void* OVRA_CLAP_CALL Ext(const clap::PresetIndexer*, const char*) { return nullptr; }

  static Indexer& Of(const clap::PresetMetadataReceiver* r) { return *static_cast<Indexer*>(r->receiverData); }
  static void OVRA_CLAP_CALL OnError(const clap::PresetMetadataReceiver*, int32_t, const char*) {}
  // Appends a new preset and makes it current; plug-in ids, soundpack, flags and features that
  // follow attach to it.
  static bool OVRA_CLAP_CALL Begin(const clap::PresetMetadataReceiver* r, const char* name, const char* key) {
    Indexer& self = Of(r);
    self.out->presets.push_back({name ? name : "", key ? key : "", {}, {}, {}, 0});
    self.current = &self.out->presets.back();
    return true;
  }
  static void OVRA_CLAP_CALL PluginId(const clap::PresetMetadataReceiver* r, const clap::UniversalPluginId* id) {
    if (Of(r).current && id) Of(r).current->pluginIds.push_back(std::string(id->abi) + ":" + id->id);
  }
  static void OVRA_CLAP_CALL SoundpackId(const clap::PresetMetadataReceiver* r, const char* id) {
    if (Of(r).current && id) Of(r).current->soundpack = id;
  }
  static void OVRA_CLAP_CALL Flags(const clap::PresetMetadataReceiver* r, uint32_t flags) {
    if (Of(r).current) Of(r).current->flags = flags;
  }
  // Used for two receiver slots; that text is discarded, as are the timestamps and the extra info
  // below.
  static void OVRA_CLAP_CALL Text(const clap::PresetMetadataReceiver*, const char*) {}
  static void OVRA_CLAP_CALL Times(const clap::PresetMetadataReceiver*, clap::Timestamp, clap::Timestamp) {}
  static void OVRA_CLAP_CALL Feature(const clap::PresetMetadataReceiver* r, const char* f) {
    if (Of(r).current && f) Of(r).current->features.push_back(f);
  }
  static void OVRA_CLAP_CALL Extra(const clap::PresetMetadataReceiver*, const char*, const char*) {}
};

}  // namespace

// Both callbacks find the owning list through ctx.
uint32_t OVRA_CLAP_CALL ClapInputEvents::Size(const clap::InputEvents* list) {
  return static_cast<uint32_t>(static_cast<const ClapInputEvents*>(list->ctx)->events.size());
}

const clap::EventHeader* OVRA_CLAP_CALL ClapInputEvents::Get(const clap::InputEvents* list, uint32_t i) {
  const auto& events = static_cast<const ClapInputEvents*>(list->ctx)->events;
  // An out-of-range index gives nullptr.
  return i < events.size() ? &events[i].header : nullptr;
}

// Needs only the loaded entry, so it works before Create.
ClapDiscovery ClapHost::Discover() const { return DiscoverClapPresets(*entry); }

ClapDiscovery DiscoverClapPresets(const clap::PluginEntry& entry) {
  const auto* factory =
      static_cast<const clap::PresetDiscoveryFactory*>(entry.getFactory(clap::kPresetDiscoveryFactoryId));
  // A module without a discovery factory throws.
  if (!factory) throw ClapHostError("no preset-discovery factory");
  ClapDiscovery result;
  Indexer indexer{&result, nullptr};
  // The indexer record is given to each provider, whose declarations during init fill
  // result.locations.
  const clap::PresetIndexer record{
      clap::kVersion,     "Ovra test host",    "Ovra",       "", "1.0", &indexer, &Indexer::Filetype,
      &Indexer::Location, &Indexer::Soundpack, &Indexer::Ext};
  const uint32_t n = factory->count(factory);
  for (uint32_t i = 0; i < n; ++i) {
    const clap::PresetProviderDescriptor* desc = factory->getDescriptor(factory, i);
    // A null descriptor skips that provider rather than throwing.
    if (!desc) continue;
    const clap::PresetProvider* provider = factory->create(factory, &record, desc->id);
    if (!provider) throw ClapHostError("provider could not be created");
    // A provider whose init fails is destroyed before the throw.
    if (!provider->init(provider)) {
      provider->destroy(provider);
      throw ClapHostError("provider init failed");
    }
    const clap::PresetMetadataReceiver receiver{
        &indexer,       &Indexer::OnError, &Indexer::Begin, &Indexer::PluginId, &Indexer::SoundpackId, &Indexer::Flags,
        &Indexer::Text, &Indexer::Text,    &Indexer::Times, &Indexer::Feature,  &Indexer::Extra};
    // Iterates a copy of the locations. They accumulate across providers, so a later provider is
    // also asked about plug-in locations declared by earlier ones.
    for (const auto& location : std::vector<ClapDiscovery::Location>(result.locations)) {
      // Our indexer keeps no paths: plug-in locations only.
      if (location.kind == clap::kPresetLocationPlugin && !location.hasPath) {
        provider->getMetadata(provider, location.kind, nullptr, &receiver);
      }
    }
    provider->destroy(provider);
  }
  return result;
}

bool ClapHost::LoadPreset(uint32_t kind, const char* location, const char* key) {
  const auto* load = Extension<clap::PluginPresetLoad>(clap::kExtPresetLoad);
  if (!load) throw ClapHostError("no preset-load extension");
  // Returns the plug-in's immediate answer; the outcome arrives through the PresetLoaded and
  // PresetError host calls.
  return load->fromLocation(plugin, kind, location, key);
}

std::vector<ClapResizeRequest> ClapHost::ResizeRequests() const {
  // Returns a copy made under the lock, because requests can arrive from any thread.
  std::lock_guard<std::mutex> lock(resizeMutex);
  return resizeRequests;
}

void ClapHost::Idle() {
  // Swaps the count to zero, so several requests made before one Idle produce one on_main_thread
  // call: three requests give one call.
  if (plugin && callbackRequests.exchange(0) > 0) plugin->onMainThread(plugin);
}

void ClapHost::FireTimers() {
  const auto* support = Extension<clap::PluginTimerSupport>(clap::kExtTimerSupport);
  if (!support) return;
  // Each registered timer fires once per call, whatever its period. The loop runs over a copy, so
  // onTimer may register or unregister timers without disturbing it.
  for (const auto& [id, period] : std::vector<std::pair<clap::Id, uint32_t>>(timers)) support->onTimer(plugin, id);
}

void ClapHost::FireFds() {
#ifndef _WIN32
  // Windows builds compile this out, so nothing fires there.
  const auto* support = Extension<clap::PluginPosixFdSupport>(clap::kExtPosixFdSupport);
  if (!support) return;
  for (const auto& [fd, flags] : std::vector<std::pair<int, uint32_t>>(fds)) {
    pollfd p{fd, POLLIN, 0};
    // Polls each descriptor with a zero timeout, only for readability, and reports only reads
    // whatever flags were registered.
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) support->onFd(plugin, fd, clap::kPosixFdRead);
  }
#endif
}

}  // namespace ovra
