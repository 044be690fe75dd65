#include "formats/clap/ClapPlugin.h"
#include "formats/clap/ClapGui.h"
#include "platform/HeadPoseExtension.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace ovra {

namespace {

// Largest saved state we accept from a host stream; ours is 2016 bytes.
constexpr int64_t kMaxStateBytes = 1 << 20;

}  // namespace

// Debug builds check the host's threading with its thread-check extension
// and report a wrong thread through its log; release builds check nothing.
#ifndef NDEBUG
#define OVRA_CLAP_EXPECT(condition, what)       \
  do {                                          \
    if (!(condition)) LogHostMisbehaving(what); \
  } while (false)
#else
#define OVRA_CLAP_EXPECT(condition, what) \
  do {                                    \
  } while (false)
#endif

namespace {

// Marks the calling thread as inside process or flush of an instance, so that
// host calls which must not come from the audio thread are left out. (No
// thread_local: in a module loaded at run time its first use on a thread
// allocates.)
struct AudioCallScope {
  explicit AudioCallScope(std::atomic<std::thread::id>& slot) : slot(slot) { slot = std::this_thread::get_id(); }
  ~AudioCallScope() { slot = std::thread::id(); }
  std::atomic<std::thread::id>& slot;
};

void CopyText(char* dst, const std::string& text, size_t size) {
  if (!dst || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The group a parameter belongs to: "Source 3" for "Source 3 Azimuth",
// "Source *" for the master source; empty for the global parameters.
std::string ModuleOf(const std::string& name) {
  static const std::string prefix = "Source ";
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  const size_t end = name.find(' ', prefix.size());
  if (end == std::string::npos) return {};
  return name.substr(0, end);
}

// The channel configurations we offer, in the order of their ids.
struct PortConfig {
  const char* name;
  int channels;
};
constexpr PortConfig kPortConfigs[] = {{"Stereo", 2}, {"Mono", 1}};
constexpr int kNumPortConfigs = 2;

const char* PortType(int channels) { return channels == 1 ? clap::kPortMono : clap::kPortStereo; }

}  // namespace

// ---- Record and extension thunks ------------------------------------------------------

struct ClapEntryPoints {
  // Main thread.
  static bool OVRA_CLAP_CALL Init(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Self(p);
    if (!self || self->plugin) return false;
    try {
      return self->Init();
    } catch (...) {
      self->plugin.reset();
      return false;
    }
  }
  // Main thread.
  static void OVRA_CLAP_CALL Destroy(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Self(p);
    if (!self) return;
    try {
      // A host that destroys an active instance: stop and deactivate first.
      self->processing = false;
      if (self->active) self->Deactivate();
      self->gui->GuiDestroy();
    } catch (...) {
    }
    delete self;
  }
  // Main thread.
  static bool OVRA_CLAP_CALL Activate(const clap::Plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return false;
    try {
      return self->Activate(rate, minFrames, maxFrames);
    } catch (...) {
      self->activating = false;
      return false;
    }
  }
  // Main thread.
  static void OVRA_CLAP_CALL Deactivate(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return;
    try {
      self->Deactivate();
    } catch (...) {
    }
  }
  // Audio thread.
  static bool OVRA_CLAP_CALL StartProcessing(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    // Processing before activation has nothing to run on.
    if (!self || !self->active) return false;
    self->processing = true;
    return true;
  }
  // Audio thread.
  static void OVRA_CLAP_CALL StopProcessing(const clap::Plugin* p) {
    if (ClapPlugin* self = ClapPlugin::Ready(p)) self->processing = false;
  }
  // Audio thread: clears the signal state (no allocation on this path).
  static void OVRA_CLAP_CALL Reset(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self || !self->active) return;
    try {
      self->plugin->HostRestart();
    } catch (...) {
    }
  }
  // Audio thread.
  static int32_t OVRA_CLAP_CALL Process(const clap::Plugin* p, const clap::Process* process) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self || !process) return clap::kProcessError;
    AudioCallScope scope(self->audioCallThread);
    try {
      return self->ProcessBlock(process);
    } catch (...) {
      return clap::kProcessError;
    }
  }
  // Any thread.
  static const void* OVRA_CLAP_CALL GetExtension(const clap::Plugin* p, const char* id) {
    ClapPlugin* self = ClapPlugin::Self(p);
    if (!self || !id) return nullptr;
    return self->Extension(id);
  }
  // Main thread.
  static void OVRA_CLAP_CALL OnMainThread(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return;
    try {
      self->RunPending();
    } catch (...) {
    }
  }

  // ---- audio-ports (main thread) ----
  static uint32_t OVRA_CLAP_CALL PortCount(const clap::Plugin* p, bool isInput) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return 0;
    return isInput ? (self->plugin->MaxInChannels() > 0 ? 1 : 0) : 1;
  }
  static bool OVRA_CLAP_CALL PortGet(const clap::Plugin* p, uint32_t index, bool isInput, clap::AudioPortInfo* info) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    return self && self->FillPortInfo(index, isInput, info);
  }

  // ---- audio-ports-config (main thread) ----
  static uint32_t OVRA_CLAP_CALL ConfigCount(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return 0;
    uint32_t n = 0;
    for (const PortConfig& c : kPortConfigs) n += self->plugin->IsChannelConfigLegal(c.channels, c.channels) ? 1 : 0;
    return n;
  }
  static bool OVRA_CLAP_CALL ConfigGet(const clap::Plugin* p, uint32_t index, clap::AudioPortsConfig* config) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    return self && self->FillPortConfig(index, config);
  }
  static bool OVRA_CLAP_CALL ConfigSelect(const clap::Plugin* p, clap::Id id) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return false;
    try {
      return self->SelectPortConfig(id);
    } catch (...) {
      return false;
    }
  }

  // ---- params ----
  // Main thread.
  static uint32_t OVRA_CLAP_CALL ParamCount(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    return self ? static_cast<uint32_t>(std::max(0, self->plugin->NParams())) : 0;
  }
  // Main thread.
  static bool OVRA_CLAP_CALL ParamInfo(const clap::Plugin* p, uint32_t index, clap::ParamInfo* info) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    try {
      return self && self->FillParamInfo(index, info);
    } catch (...) {
      return false;
    }
  }
  // Main thread (lock-free read).
  static bool OVRA_CLAP_CALL ParamValue(const clap::Plugin* p, clap::Id id, double* value) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self || !value || id > 0x7fffffffu) return false;
    const Parameter* param = self->plugin->GetParam(static_cast<int>(id));
    if (!param) return false;
    *value = param->Value();
    return true;
  }
  // Main thread: the VST 2.4 build's display text, then the unit.
  static bool OVRA_CLAP_CALL ValueToText(const clap::Plugin* p, clap::Id id, double value, char* buffer,
                                         uint32_t capacity) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self || !buffer || capacity == 0 || id > 0x7fffffffu) return false;
    const Parameter* param = self->plugin->GetParam(static_cast<int>(id));
    if (!param) return false;
    try {
      std::string text = param->DisplayText(value);
      const std::string& label = param->Label();
      if (param->Info().displayTexts.empty() && !label.empty() && label != "none") text += " " + label;
      CopyText(buffer, text, capacity);
      return true;
    } catch (...) {
      return false;
    }
  }
  // Main thread: what the user typed, with or without the unit.
  static bool OVRA_CLAP_CALL TextToValue(const clap::Plugin* p, clap::Id id, const char* text, double* value) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self || !text || !value || id > 0x7fffffffu) return false;
    const Parameter* param = self->plugin->GetParam(static_cast<int>(id));
    if (!param) return false;
    try {
      double plain = 0.0;
      if (!param->FromText(text, plain)) return false;
      *value = plain;
      return true;
    } catch (...) {
      return false;
    }
  }
  // Audio thread while active, main thread otherwise.
  static void OVRA_CLAP_CALL ParamFlush(const clap::Plugin* p, const clap::InputEvents* in,
                                        const clap::OutputEvents* out) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self) return;
    AudioCallScope scope(self->audioCallThread);
    try {
      self->Flush(in, out);
    } catch (...) {
    }
  }

  // ---- state (main thread) ----
  static bool OVRA_CLAP_CALL StateSave(const clap::Plugin* p, const clap::OutputStream* stream) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    try {
      return self && self->SaveState(stream);
    } catch (...) {
      return false;
    }
  }
  static bool OVRA_CLAP_CALL StateLoad(const clap::Plugin* p, const clap::InputStream* stream) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    try {
      return self && self->LoadState(stream);
    } catch (...) {
      return false;
    }
  }

  // ---- latency (main thread), tail (main or audio thread) ----
  static uint32_t OVRA_CLAP_CALL LatencyGet(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    return self ? static_cast<uint32_t>(std::max(0, self->plugin->GetLatency())) : 0;
  }
  static uint32_t OVRA_CLAP_CALL TailGet(const clap::Plugin* p) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    return self ? self->TailForHost() : 0;
  }

  // ---- render (main thread) ----
  static bool OVRA_CLAP_CALL HardRealtime(const clap::Plugin*) { return false; }
  static bool OVRA_CLAP_CALL RenderSet(const clap::Plugin* p, int32_t mode) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    if (!self || (mode != clap::kRenderRealtime && mode != clap::kRenderOffline)) return false;
    // The processing is the same in both modes: offline rendering is exact already.
    self->renderMode.store(mode, std::memory_order_relaxed);
    self->plugin->HostSetRealTime(mode == clap::kRenderRealtime);
    return true;
  }

  // ---- preset-load (main thread) ----
  static bool OVRA_CLAP_CALL PresetFromLocation(const clap::Plugin* p, uint32_t kind, const char* location,
                                                const char* key) {
    ClapPlugin* self = ClapPlugin::Ready(p);
    try {
      return self && self->LoadPreset(kind, location, key);
    } catch (...) {
      return false;
    }
  }

  static constexpr clap::PluginAudioPorts kAudioPorts{&PortCount, &PortGet};
  static constexpr clap::PluginAudioPortsConfig kAudioPortsConfig{&ConfigCount, &ConfigGet, &ConfigSelect};
  static constexpr clap::PluginParams kParams{&ParamCount,  &ParamInfo,   &ParamValue,
                                              &ValueToText, &TextToValue, &ParamFlush};
  static constexpr clap::PluginState kState{&StateSave, &StateLoad};
  static constexpr clap::PluginLatency kLatency{&LatencyGet};
  static constexpr clap::PluginTail kTail{&TailGet};
  static constexpr clap::PluginRender kRender{&HardRealtime, &RenderSet};

  // ---- head poses from the host (HeadPoseExtension.h), main thread ----
  static bool SetHeadPose(const void* p, float yaw, float pitch, float roll) {
    ClapPlugin* self = ClapPlugin::Ready(static_cast<const clap::Plugin*>(p));
    if (!self) return false;
    try {
      return self->plugin->HostFeedHeadPose(yaw, pitch, roll);
    } catch (...) {
      return false;
    }
  }
  static constexpr ClapHeadPose kHeadPose{&SetHeadPose};
  static constexpr clap::PluginPresetLoad kPresetLoad{&PresetFromLocation};
};

// ---- Construction ------------------------------------------------------------------------

ClapPlugin::ClapPlugin(const clap::Host* hostRecord, const clap::PluginDescriptor* descriptor, Factory make)
    : host(hostRecord),
      factory(std::move(make)),
      gui(std::make_unique<ClapGui>(hostRecord, [this] { RequestOnMainThread(kPendingGuiResize); })) {
  record.desc = descriptor;
  record.pluginData = this;
  record.init = &ClapEntryPoints::Init;
  record.destroy = &ClapEntryPoints::Destroy;
  record.activate = &ClapEntryPoints::Activate;
  record.deactivate = &ClapEntryPoints::Deactivate;
  record.startProcessing = &ClapEntryPoints::StartProcessing;
  record.stopProcessing = &ClapEntryPoints::StopProcessing;
  record.reset = &ClapEntryPoints::Reset;
  record.process = &ClapEntryPoints::Process;
  record.getExtension = &ClapEntryPoints::GetExtension;
  record.onMainThread = &ClapEntryPoints::OnMainThread;
}

ClapPlugin::~ClapPlugin() {
  gui.reset();
  plugin.reset();
  record.pluginData = nullptr;
}

const clap::Plugin* ClapPlugin::Create(const clap::Host* host, const clap::PluginDescriptor* descriptor,
                                       Factory factory) noexcept {
  // A host record without its callbacks cannot be served.
  if (!host || !descriptor || !factory || !host->getExtension || !host->requestCallback || !host->requestRestart) {
    return nullptr;
  }
  if (!clap::IsCompatible(host->clapVersion)) return nullptr;
  try {
    return &(new ClapPlugin(host, descriptor, std::move(factory)))->record;
  } catch (...) {
    return nullptr;
  }
}

ClapPlugin* ClapPlugin::Self(const clap::Plugin* p) { return p ? static_cast<ClapPlugin*>(p->pluginData) : nullptr; }

ClapPlugin* ClapPlugin::Ready(const clap::Plugin* p) {
  ClapPlugin* self = Self(p);
  return self && self->plugin ? self : nullptr;
}

PluginBase* ClapPlugin::PluginOf(const clap::Plugin* p) {
  ClapPlugin* self = Self(p);
  return self ? self->plugin.get() : nullptr;
}

ClapGui* ClapPlugin::GuiOf(const clap::Plugin* p) {
  ClapPlugin* self = Ready(p);
  return self ? self->gui.get() : nullptr;
}

bool ClapPlugin::Init() {
  auto lookup = [this](const char* id) { return host->getExtension(host, id); };
  hostParams = static_cast<const clap::HostParams*>(lookup(clap::kExtParams));
  hostState = static_cast<const clap::HostState*>(lookup(clap::kExtState));
  hostLatency = static_cast<const clap::HostLatency*>(lookup(clap::kExtLatency));
  hostTail = static_cast<const clap::HostTail*>(lookup(clap::kExtTail));
  hostThreadCheck = static_cast<const clap::HostThreadCheck*>(lookup(clap::kExtThreadCheck));
  hostLog = static_cast<const clap::HostLog*>(lookup(clap::kExtLog));
  hostPresetLoad = static_cast<const clap::HostPresetLoad*>(lookup(clap::kExtPresetLoad));
  if (!hostPresetLoad) hostPresetLoad = static_cast<const clap::HostPresetLoad*>(lookup(clap::kExtPresetLoadCompat));
  // A host may offer an extension record with holes: treat it as not offered.
  if (hostThreadCheck && (!hostThreadCheck->isMainThread || !hostThreadCheck->isAudioThread)) hostThreadCheck = nullptr;
  if (hostParams && (!hostParams->rescan || !hostParams->requestFlush)) hostParams = nullptr;
  if (hostState && !hostState->markDirty) hostState = nullptr;
  if (hostLatency && !hostLatency->changed) hostLatency = nullptr;
  if (hostTail && !hostTail->changed) hostTail = nullptr;
  if (hostLog && !hostLog->log) hostLog = nullptr;
  if (hostPresetLoad && (!hostPresetLoad->onError || !hostPresetLoad->loaded)) hostPresetLoad = nullptr;

  OVRA_CLAP_EXPECT(IsMainThread(), "init called off the main thread");
  plugin = factory(this);
  if (!plugin) return false;
  gui->Init(*plugin, hostThreadCheck);
  // Slots the plug-in left free take the current values.
  plugin->MakeDefaultPresets("Empty");
  // A CLAP host processes in real time until it says it renders offline.
  plugin->HostSetRealTime(renderMode.load(std::memory_order_relaxed) == clap::kRenderRealtime);
  plugin->ReportLatencyToHost();
  return true;
}

// ---- Threads ------------------------------------------------------------------------------

bool ClapPlugin::InAudioCall() const { return audioCallThread.load() == std::this_thread::get_id(); }

bool ClapPlugin::IsMainThread() const {
  if (hostThreadCheck) return hostThreadCheck->isMainThread(host);
  return !InAudioCall();
}

bool ClapPlugin::IsAudioThread() const {
  if (InAudioCall()) return true;
  return hostThreadCheck && hostThreadCheck->isAudioThread(host);
}

void ClapPlugin::LogHostMisbehaving(const char* what) const {
#ifndef NDEBUG
  if (hostLog) hostLog->log(host, clap::kLogHostMisbehaving, what);
#else
  (void)what;
#endif
}

void ClapPlugin::RequestOnMainThread(uint32_t what) {
  pending.fetch_or(what);
  host->requestCallback(host);
}

void ClapPlugin::TellHostValuesChanged() {
  if (!IsMainThread()) return RequestOnMainThread(kPendingRescanValues);
  assert(IsMainThread());
  if (hostParams) hostParams->rescan(host, clap::kParamRescanValues);
}

void ClapPlugin::TellHostDirty() {
  if (!IsMainThread()) return RequestOnMainThread(kPendingDirty);
  assert(IsMainThread());
  if (hostState) hostState->markDirty(host);
}

void ClapPlugin::RunPending() {
  if (!IsMainThread()) {
    LogHostMisbehaving("on_main_thread called off the main thread");
    return;  // the work waits for a call on the right thread
  }
  assert(IsMainThread());
  const uint32_t what = pending.exchange(0);
  if (what & kPendingDeferred) RunDeferredChanges();
  if ((what & kPendingRescanValues) && hostParams) hostParams->rescan(host, clap::kParamRescanValues);
  if ((what & kPendingDirty) && hostState) hostState->markDirty(host);
  // Latency may change only inside activate: an active instance asks for a restart.
  if (what & kPendingLatency) host->requestRestart(host);
  if (what & kPendingGuiResize) gui->RunPending();
}

void ClapPlugin::RunDeferredChanges() {
  plugin->HostRunDeferredChanges();
  // Inactive, nothing processes: the next activation reports the tail.
  tailMayHaveChanged = true;
}

void ClapPlugin::ReportTailIfChanged() {
  if (!hostTail || !tailMayHaveChanged.exchange(false)) return;
  const uint32_t tail = TailForHost();
  if (tail == tailReported) return;
  tailReported = tail;
  hostTail->changed(host);
}

// ---- PluginHost ---------------------------------------------------------------------------

bool ClapPlugin::QueryTimeInfo(TimeInfo& info) {
  if (!transportKnown.load(std::memory_order_acquire)) return false;
  Transport t;
  if (!transport.Load(t, 64)) return false;  // the audio thread kept writing
  const uint32_t flags = t.flags;
  const double tempo = t.tempo;
  const double seconds = t.seconds;
  const int numerator = t.numerator;
  const int denominator = t.denominator;
  info.transportPlaying = (flags & clap::kTransportIsPlaying) != 0;
  info.transportLoop = (flags & clap::kTransportIsLoopActive) != 0;
  if (flags & clap::kTransportHasSecondsTimeline) {
    const double rate = plugin ? plugin->ReportedSampleRate() : 0.0;
    if (rate > 0.0) info.samplePos = seconds * rate;
  }
  if (flags & clap::kTransportHasBeatsTimeline) {
    info.ppqPos = t.beats;
    info.lastBar = t.barStart;
    if (info.transportLoop) {
      info.cycleStart = t.loopStart;
      info.cycleEnd = t.loopEnd;
    }
  }
  if ((flags & clap::kTransportHasTimeSignature) && numerator > 0 && denominator > 0) {
    info.numerator = numerator;
    info.denominator = denominator;
  }
  const bool tempoValid = (flags & clap::kTransportHasTempo) != 0 && tempo > 0.0;
  if (tempoValid) info.tempo = tempo;
  return tempoValid;
}

void ClapPlugin::StoreTransport(const clap::TransportEvent* t) {
  if (!t) return;
  if (t->tempo != lastTempo) {
    lastTempo = t->tempo;
    tailMayHaveChanged = true;  // tempo-synced lines follow the tempo
  }
  const double beat = static_cast<double>(clap::kBeatTimeFactor);
  const double second = static_cast<double>(clap::kSecTimeFactor);
  Transport copy;
  copy.flags = t->flags;
  copy.tempo = t->tempo;
  copy.beats = static_cast<double>(t->songPosBeats) / beat;
  copy.seconds = static_cast<double>(t->songPosSeconds) / second;
  copy.barStart = static_cast<double>(t->barStart) / beat;
  copy.loopStart = static_cast<double>(t->loopStartBeats) / beat;
  copy.loopEnd = static_cast<double>(t->loopEndBeats) / beat;
  copy.numerator = t->timeSigNumerator;
  copy.denominator = t->timeSigDenominator;
  transport.Store(copy);
  transportKnown.store(true, std::memory_order_release);
}

bool ClapPlugin::PushEdit(const Edit& edit) {
  std::lock_guard lock(editMutex);
  const uint32_t w = editWrite.load(std::memory_order_relaxed);
  if (w - editRead.load(std::memory_order_acquire) >= kEditQueueSize) return false;  // full: dropped
  edits[w % kEditQueueSize] = edit;
  editWrite.store(w + 1, std::memory_order_release);
  return true;
}

void ClapPlugin::DrainEdits(const clap::OutputEvents* out) {
  uint32_t r = editRead.load(std::memory_order_relaxed);
  const uint32_t w = editWrite.load(std::memory_order_acquire);
  for (; r != w; ++r) {
    const Edit& e = edits[r % kEditQueueSize];
    if (out && out->tryPush) {
      if (e.type == clap::kEventParamValue) {
        clap::ParamValueEvent ev{};
        ev.header = {sizeof ev, 0, clap::kCoreEventSpace, clap::kEventParamValue, 0};
        ev.paramId = e.param;
        ev.noteId = -1;
        ev.portIndex = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = e.value;
        out->tryPush(out, &ev.header);
      } else {
        clap::ParamGestureEvent ev{};
        ev.header = {sizeof ev, 0, clap::kCoreEventSpace, e.type, 0};
        ev.paramId = e.param;
        out->tryPush(out, &ev.header);
      }
    }
  }
  editRead.store(r, std::memory_order_release);
}

void ClapPlugin::Automate(int idx, double normalized) {
  const Parameter* param = plugin ? plugin->GetParam(idx) : nullptr;
  if (!param) return;
  PushEdit({clap::kEventParamValue, static_cast<uint32_t>(idx), param->FromNormalized(normalized)});
  tailMayHaveChanged = true;
  // Outside process the host collects the event through flush.
  if (hostParams && !IsAudioThread() && !processing.load()) hostParams->requestFlush(host);
  RequestOnMainThread(kPendingDirty);
}

void ClapPlugin::BeginEdit(int idx) {
  if (!plugin || !plugin->GetParam(idx)) return;
  PushEdit({clap::kEventParamGestureBegin, static_cast<uint32_t>(idx), 0.0});
}

void ClapPlugin::EndEdit(int idx) {
  if (!plugin || !plugin->GetParam(idx)) return;
  PushEdit({clap::kEventParamGestureEnd, static_cast<uint32_t>(idx), 0.0});
  if (hostParams && !IsAudioThread() && !processing.load()) hostParams->requestFlush(host);
}

void ClapPlugin::LatencyChanged(int) {
  if (activating) {
    // Inside activate on the main thread: the one moment the host takes the news.
    if (hostLatency && IsMainThread()) hostLatency->changed(host);
  } else if (active) {
    RequestOnMainThread(kPendingLatency);
  }
  // Inactive: the host reads the latency at the next activation.
}

void ClapPlugin::PresetsChanged() {
  // Every parameter may have changed (a preset from the editor's menu, on the
  // editor's thread, with the instance locked): the host hears of it later.
  tailMayHaveChanged = true;
  RequestOnMainThread(kPendingRescanValues | kPendingDirty);
}

uint32_t ClapPlugin::TailForHost() const {
  // The core's estimate; its "rings indefinitely" is the standard's too
  // (any value from INT32_MAX on).
  const int tail = plugin->TailSamples();
  if (tail >= PluginBase::kTailInfinite) return clap::kTailInfinite;
  return static_cast<uint32_t>(std::max(0, tail));
}

// ---- Activation and processing -------------------------------------------------------------

bool ClapPlugin::Activate(double rate, uint32_t minFrames, uint32_t maxFrames) {
  OVRA_CLAP_EXPECT(IsMainThread(), "activate called off the main thread");
  // A second activate without deactivate, or nonsense figures: refused.
  if (active || !(rate > 0.0) || rate > 1e7 || maxFrames == 0 || maxFrames > (1u << 24) || minFrames > maxFrames) {
    return false;
  }
  activating = true;
  // An activated instance starts afresh: the transport of an earlier run is
  // not known until the host tells it again.
  transportKnown.store(false, std::memory_order_release);
  const int channels = kPortConfigs[portConfig].channels;
  plugin->HostSetChannelCounts(channels, channels);
  plugin->HostSetSampleRate(rate);
  plugin->HostSetBlockSize(static_cast<int>(maxFrames));
  plugin->HostSetActive(true);
  activating = false;
  active = true;
  // The host reads the tail after activation.
  tailReported = TailForHost();
  tailMayHaveChanged = false;
  return true;
}

void ClapPlugin::Deactivate() {
  if (!active) return;
  processing = false;
  // Changes from the last blocks still waiting for their buffers take effect
  // before the instance goes idle.
  plugin->HostRunDeferredChanges();
  plugin->HostSetActive(false);
  active = false;
}

void ClapPlugin::ApplyInputEvent(const clap::EventHeader* event) {
  if (!event || event->spaceId != clap::kCoreEventSpace) return;
  if (event->type == clap::kEventParamValue && event->size >= sizeof(clap::ParamValueEvent)) {
    const auto* ev = reinterpret_cast<const clap::ParamValueEvent*>(event);
    if (ev->paramId > 0x7fffffffu) return;
    const int idx = static_cast<int>(ev->paramId);
    if (!plugin->GetParam(idx)) return;
    tailMayHaveChanged = true;
    if (active && renderMode.load(std::memory_order_relaxed) != clap::kRenderOffline) {
      // The audio thread must not wait or allocate: what the change needs
      // built is built on the main thread, which is asked to run.
      if (plugin->HostSetPlainValueFromAudio(idx, ev->value)) RequestOnMainThread(kPendingDeferred);
    } else {
      // Inactive (flush on the main thread), or rendering offline, where no
      // deadline is missed: applied at once, exactly as the host gave it.
      plugin->HostSetPlainValue(idx, ev->value);
    }
  } else if (event->type == clap::kEventTransport && event->size >= sizeof(clap::TransportEvent)) {
    StoreTransport(reinterpret_cast<const clap::TransportEvent*>(event));
  }
}

int32_t ClapPlugin::ProcessBlock(const clap::Process* process) {
  if (!active) return clap::kProcessError;
  OVRA_CLAP_EXPECT(processing.load(), "process called outside start/stop processing");
  OVRA_CLAP_EXPECT(!hostThreadCheck || hostThreadCheck->isAudioThread(host), "process called off the audio thread");
  StoreTransport(process->transport);

  const clap::AudioBuffer* in = process->audioInputsCount > 0 ? process->audioInputs : nullptr;
  clap::AudioBuffer* out = process->audioOutputsCount > 0 ? process->audioOutputs : nullptr;
  const bool wide = out && out->data64 && !out->data32;
  float* in32[2] = {nullptr, nullptr};
  float* out32[2] = {nullptr, nullptr};
  double* in64[2] = {nullptr, nullptr};
  double* out64[2] = {nullptr, nullptr};
  for (uint32_t k = 0; k < 2; ++k) {
    if (in && k < in->channelCount) {
      if (in->data32) in32[k] = in->data32[k];
      if (in->data64) in64[k] = in->data64[k];
    }
    if (out && k < out->channelCount) {
      if (out->data32) out32[k] = out->data32[k];
      if (out->data64) out64[k] = out->data64[k];
    }
  }
  if (out) out->constantMask = 0;

  const uint32_t frames = process->framesCount;
  auto render = [&](uint32_t from, uint32_t to) {
    const int n = static_cast<int>(to - from);
    if (wide) {
      double* i[2] = {in64[0] ? in64[0] + from : nullptr, in64[1] ? in64[1] + from : nullptr};
      double* o[2] = {out64[0] ? out64[0] + from : nullptr, out64[1] ? out64[1] + from : nullptr};
      plugin->HostProcessDouble(i, o, n);
    } else {
      float* i[2] = {in32[0] ? in32[0] + from : nullptr, in32[1] ? in32[1] + from : nullptr};
      float* o[2] = {out32[0] ? out32[0] + from : nullptr, out32[1] ? out32[1] + from : nullptr};
      plugin->HostProcessFloat(i, o, n);
    }
  };
  // Cut the block at each event: a parameter change lands before the frame
  // it belongs to. Events out of order (or past the end) apply at once.
  const clap::InputEvents* events = process->inEvents;
  const uint32_t nEvents = events && events->size && events->get ? events->size(events) : 0;
  uint32_t done = 0;
  for (uint32_t k = 0; k < nEvents; ++k) {
    const clap::EventHeader* ev = events->get(events, k);
    if (!ev) continue;
    const uint32_t at = std::min(ev->time, frames);
    if (at > done) {
      render(done, at);
      done = at;
    }
    ApplyInputEvent(ev);
  }
  if (done < frames) render(done, frames);
  DrainEdits(process->outEvents);
  ReportTailIfChanged();
  // Work the block left for the main thread (buffers to prepare afresh).
  if (plugin->HasDeferredChanges() && !(pending.load() & kPendingDeferred)) RequestOnMainThread(kPendingDeferred);
  return clap::kProcessContinue;
}

void ClapPlugin::Flush(const clap::InputEvents* in, const clap::OutputEvents* out) {
  if (in && in->size && in->get) {
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) ApplyInputEvent(in->get(in, i));
  }
  DrainEdits(out);
}

// ---- Ports ----------------------------------------------------------------------------------

bool ClapPlugin::FillPortInfo(uint32_t index, bool isInput, clap::AudioPortInfo* info) const {
  if (!info || index != 0) return false;
  if (isInput && plugin->MaxInChannels() == 0) return false;
  std::memset(info, 0, sizeof *info);
  const int channels = kPortConfigs[portConfig].channels;
  info->id = 0;
  CopyText(info->name, isInput ? "Main In" : "Main Out", sizeof info->name);
  info->flags = clap::kAudioPortIsMain | clap::kAudioPortSupports64Bits | clap::kAudioPortRequiresCommonSampleSize;
  info->channelCount = static_cast<uint32_t>(channels);
  info->portType = PortType(channels);
  info->inPlacePair = clap::kInvalidId;
  return true;
}

bool ClapPlugin::FillPortConfig(uint32_t index, clap::AudioPortsConfig* config) const {
  if (!config) return false;
  uint32_t seen = 0;
  for (int id = 0; id < kNumPortConfigs; ++id) {
    const PortConfig& c = kPortConfigs[id];
    if (!plugin->IsChannelConfigLegal(c.channels, c.channels)) continue;
    if (seen++ != index) continue;
    std::memset(config, 0, sizeof *config);
    config->id = static_cast<clap::Id>(id);
    CopyText(config->name, c.name, sizeof config->name);
    config->inputPortCount = 1;
    config->outputPortCount = 1;
    config->hasMainInput = true;
    config->mainInputChannelCount = static_cast<uint32_t>(c.channels);
    config->mainInputPortType = PortType(c.channels);
    config->hasMainOutput = true;
    config->mainOutputChannelCount = static_cast<uint32_t>(c.channels);
    config->mainOutputPortType = PortType(c.channels);
    return true;
  }
  return false;
}

bool ClapPlugin::SelectPortConfig(clap::Id id) {
  // Only while deactivated.
  if (active || id >= static_cast<clap::Id>(kNumPortConfigs)) return false;
  const int channels = kPortConfigs[id].channels;
  if (!plugin->HostSetChannelCounts(channels, channels)) return false;
  portConfig = static_cast<int>(id);
  return true;
}

// ---- Parameters ------------------------------------------------------------------------------

bool ClapPlugin::FillParamInfo(uint32_t index, clap::ParamInfo* info) const {
  if (!info || index > 0x7fffffffu) return false;
  const Parameter* param = plugin->GetParam(static_cast<int>(index));
  if (!param) return false;
  std::memset(info, 0, sizeof *info);
  info->id = index;  // the index is the id, stable for good
  info->flags = clap::kParamIsAutomatable;
  if (param->Type() != ParamType::Double) info->flags |= clap::kParamIsStepped;
  if (!param->Info().displayTexts.empty()) info->flags |= clap::kParamIsEnum;
  info->cookie = nullptr;
  CopyText(info->name, param->Name(), sizeof info->name);
  CopyText(info->module, ModuleOf(param->Name()), sizeof info->module);
  info->minValue = param->Min();
  info->maxValue = param->Max();
  info->defaultValue = param->Default();
  return true;
}

// ---- State and presets -----------------------------------------------------------------------

bool ClapPlugin::SaveState(const clap::OutputStream* stream) {
  if (!stream || !stream->write) return false;
  OVRA_CLAP_EXPECT(IsMainThread(), "state save called off the main thread");
  ByteChunk chunk;
  if (!plugin->HostGetChunk(false, chunk)) return false;
  const uint8_t* data = chunk.Data();
  int64_t left = chunk.Size();
  // Streams may take fewer bytes than offered: write on until all are taken.
  while (left > 0) {
    const int64_t n = stream->write(stream, data, static_cast<uint64_t>(left));
    if (n <= 0 || n > left) return false;
    data += n;
    left -= n;
  }
  return true;
}

bool ClapPlugin::LoadState(const clap::InputStream* stream) {
  if (!stream || !stream->read) return false;
  OVRA_CLAP_EXPECT(IsMainThread(), "state load called off the main thread");
  // Read everything first (streams may hand out a few bytes per call), then
  // restore in one go: a read error or an oversized stream changes nothing.
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  for (;;) {
    const int64_t n = stream->read(stream, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 || n > static_cast<int64_t>(sizeof buffer)) return false;
    if (static_cast<int64_t>(bytes.size()) + n > kMaxStateBytes) return false;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // Our CLAP state is always written with its header: raw values without
  // one, or values that are not numbers, are not a state of ours.
  if (!plugin->HostSetSavedState(bytes.data(), static_cast<int>(bytes.size()))) return false;
  tailMayHaveChanged = true;
  TellHostValuesChanged();
  return true;
}

bool ClapPlugin::LoadPreset(uint32_t kind, const char* location, const char* key) {
  auto fail = [&](const char* why) {
    if (hostPresetLoad) hostPresetLoad->onError(host, kind, location, key, 0, why);
    return false;
  };
  // Our presets live inside the module: no files.
  if (kind != clap::kPresetLocationPlugin) return fail("Ovra presets are inside the plug-in");
  if (!key || !*key) return fail("no preset key");
  char* end = nullptr;
  const long slot = std::strtol(key, &end, 10);
  if (*end != '\0' || slot < 0 || slot >= plugin->NPresets()) return fail("no such preset");
  // As the editor's preset menu loads a preset: the preset's own values, the
  // edits made since the last load are not kept in the slot left.
  if (!plugin->RestorePreset(static_cast<int>(slot))) return fail("the preset could not be loaded");
  tailMayHaveChanged = true;
  TellHostValuesChanged();
  TellHostDirty();
  if (hostPresetLoad) hostPresetLoad->loaded(host, kind, location, key);
  return true;
}

// ---- Extensions --------------------------------------------------------------------------------

const void* ClapPlugin::Extension(const char* id) const {
  using E = ClapEntryPoints;
  if (std::strcmp(id, clap::kExtAudioPorts) == 0) return &E::kAudioPorts;
  if (std::strcmp(id, clap::kExtAudioPortsConfig) == 0) return &E::kAudioPortsConfig;
  if (std::strcmp(id, clap::kExtParams) == 0) return &E::kParams;
  if (std::strcmp(id, clap::kExtState) == 0) return &E::kState;
  if (std::strcmp(id, clap::kExtLatency) == 0) return &E::kLatency;
  if (std::strcmp(id, clap::kExtTail) == 0) return &E::kTail;
  if (std::strcmp(id, clap::kExtRender) == 0) return &E::kRender;
  if (std::strcmp(id, clap::kExtPresetLoad) == 0 || std::strcmp(id, clap::kExtPresetLoadCompat) == 0) {
    return &E::kPresetLoad;
  }
  if (std::strcmp(id, kHeadPoseExtensionId) == 0) return &E::kHeadPose;
  return ClapGui::Extension(id);
}

}  // namespace ovra
