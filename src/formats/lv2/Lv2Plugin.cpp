#include "formats/lv2/Lv2Plugin.h"

#include "platform/HeadPoseExtension.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>

namespace ovra::lv2 {

namespace {

// The state property holding the instance settings (the same bytes that
// follow the parameters in a program chunk of the other formats).
constexpr const char* kInstanceSettingsUri = "urn:ovra:state#instanceSettings";

Lv2Plugin* Self(LV2_Handle handle) { return static_cast<Lv2Plugin*>(handle); }

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
  if (!features) return nullptr;
  for (const LV2_Feature* const* f = features; *f; ++f) {
    if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return *f;
  }
  return nullptr;
}

}  // namespace

Lv2Plugin::Lv2Plugin(const PluginConfig& cfg) : config(cfg) {
  const PortLayout& p = config.ports;
  audioIn.assign(static_cast<size_t>(p.nInputs), nullptr);
  audioOut.assign(static_cast<size_t>(p.nOutputs), nullptr);
  meterPorts.assign(static_cast<size_t>(p.nMeters), nullptr);
  meterValues.assign(static_cast<size_t>(p.nMeters), 0.0f);
  paramPorts.assign(static_cast<size_t>(p.nParams), nullptr);
  lastPortValue.assign(static_cast<size_t>(p.nParams), 0.0f);
}

Lv2Plugin::~Lv2Plugin() = default;

LV2_Descriptor Lv2Plugin::Descriptor(const char* uri,
                                     LV2_Handle (*instantiate)(const LV2_Descriptor*, double, const char*,
                                                               const LV2_Feature* const*)) {
  LV2_Descriptor d{};
  d.URI = uri;
  d.instantiate = instantiate;
  d.connect_port = &Lv2Plugin::ConnectPort;
  d.activate = &Lv2Plugin::Activate;
  d.run = &Lv2Plugin::Run;
  d.deactivate = &Lv2Plugin::Deactivate;
  d.cleanup = &Lv2Plugin::Cleanup;
  d.extension_data = &Lv2Plugin::ExtensionData;
  return d;
}

void Lv2Plugin::MapUrids(LV2_URID_Map* map) {
  auto m = [map](const char* uri) { return map->map(map->handle, uri); };
  urids.atomBlank = m(LV2_ATOM__Blank);
  urids.atomObject = m(LV2_ATOM__Object);
  urids.atomFloat = m(LV2_ATOM__Float);
  urids.atomDouble = m(LV2_ATOM__Double);
  urids.atomInt = m(LV2_ATOM__Int);
  urids.atomLong = m(LV2_ATOM__Long);
  urids.atomChunk = m(LV2_ATOM__Chunk);
  urids.instanceSettings = m(kInstanceSettingsUri);
  urids.timePosition = m(LV2_TIME__Position);
  urids.timeBar = m(LV2_TIME__bar);
  urids.timeBarBeat = m(LV2_TIME__barBeat);
  urids.timeBeatsPerBar = m(LV2_TIME__beatsPerBar);
  urids.timeBeatUnit = m(LV2_TIME__beatUnit);
  urids.timeBeatsPerMinute = m(LV2_TIME__beatsPerMinute);
  urids.timeFrame = m(LV2_TIME__frame);
  urids.timeSpeed = m(LV2_TIME__speed);
  urids.optionsMaxBlock = m(LV2_BUF_SIZE__maxBlockLength);
  urids.optionsNominalBlock = m(LV2_BUF_SIZE__nominalBlockLength);
  hasMap = true;
}

void Lv2Plugin::ReadBlockLength(const LV2_Feature* const* features, LV2_URID_Map* map) {
  const LV2_Feature* options = FindFeature(features, LV2_OPTIONS__options);
  if (!options || !options->data || !map) return;
  int maxBlock = 0;
  int nominal = 0;
  for (auto* o = static_cast<const LV2_Options_Option*>(options->data); o->key || o->value; ++o) {
    if (o->context != LV2_OPTIONS_INSTANCE || !o->value) continue;
    int v = 0;
    if (o->type == urids.atomInt && o->size == sizeof(int32_t)) {
      v = *static_cast<const int32_t*>(o->value);
    } else if (o->type == urids.atomLong && o->size == sizeof(int64_t)) {
      v = static_cast<int>(std::clamp<int64_t>(*static_cast<const int64_t*>(o->value), 0, INT32_MAX));
    } else {
      continue;
    }
    if (o->key == urids.optionsMaxBlock) maxBlock = v;
    if (o->key == urids.optionsNominalBlock) nominal = v;
  }
  // The maximum bounds every run; a host that gives only the nominal length
  // may still run shorter or longer blocks, which the base takes in pieces.
  const int block = maxBlock > 0 ? maxBlock : nominal;
  hostMaxBlock = block > 0 && block <= kLargestHostBlock ? block : 0;
  hostNominalBlock = nominal > 0 && nominal <= kLargestHostBlock ? nominal : 0;
}

LV2_Handle Lv2Plugin::Instantiate(const PluginConfig& config, double rate,
                                  const LV2_Feature* const* features) noexcept {
  try {
    std::unique_ptr<Lv2Plugin> self(new Lv2Plugin(config));
    self->rate = rate > 0.0 && std::isfinite(rate) ? rate : 0.0;
    const LV2_Feature* mapFeature = FindFeature(features, LV2_URID__map);
    auto* map = mapFeature ? static_cast<LV2_URID_Map*>(mapFeature->data) : nullptr;
    if (map && map->map) self->MapUrids(map);
    if (const LV2_Feature* work = FindFeature(features, LV2_WORKER__schedule)) {
      const auto* schedule = static_cast<const LV2_Worker_Schedule*>(work->data);
      if (schedule && schedule->schedule_work) self->worker = schedule;
    }
    // Some hosts pass no features at all: no tempo, and the plug-in's own block size.
    self->ReadBlockLength(features, self->hasMap ? map : nullptr);

    self->plugin = config.factory(self.get());
    if (!self->plugin || self->plugin->NParams() != config.ports.nParams) return nullptr;
    if (!self->plugin->HostSetChannelCounts(config.ports.nInputs, config.ports.nOutputs)) return nullptr;
    self->plugin->HostSetSampleRate(self->rate);
    // A host with a worker thread processes in real time; one without runs
    // nothing in real time (lv2apply and the like).
    self->plugin->HostSetRealTime(self->worker != nullptr);
    self->plugin->HostSetBlockSize(self->hostMaxBlock);
    self->plugin->HostSetNominalBlockSize(self->hostNominalBlock);
    // Ports that carry the value a parameter already has change nothing, so
    // untouched parameters keep their exact (double) defaults.
    for (int i = 0; i < config.ports.nParams; ++i) {
      self->lastPortValue[static_cast<size_t>(i)] = static_cast<float>(self->plugin->GetParam(i)->Value());
    }
    return self.release();
  } catch (...) {
    return nullptr;
  }
}

void Lv2Plugin::ConnectPort(LV2_Handle handle, uint32_t port, void* data) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self) return;
  const PortLayout& p = self->config.ports;
  if (port < p.AudioOut(0)) {
    self->audioIn[port] = static_cast<float*>(data);
  } else if (port < p.Latency()) {
    self->audioOut[port - p.AudioOut(0)] = static_cast<float*>(data);
  } else if (port == p.Latency()) {
    self->latencyPort = static_cast<float*>(data);
  } else if (port == p.Events()) {
    self->eventsPort = data;
  } else if (port < p.Param(0)) {
    self->meterPorts[port - p.Meter(0)] = static_cast<float*>(data);
  } else if (port < p.Count()) {
    self->paramPorts[port - p.Param(0)] = static_cast<const float*>(data);
  }
}

void Lv2Plugin::Activate(LV2_Handle handle) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self) return;
  try {
    // The timeline this instance counts starts again at 0, and the state is
    // cleared with the phases aligned to it.
    self->framesSinceActivation = 0.0;
    self->plugin->HostSetActive(false);
    // What the host put into the ports before activating (a restored
    // session) is built here, so the first runs have nothing to build.
    self->ApplyControls(false);
    self->plugin->HostSetActive(true);
    self->plugin->ReportLatencyToHost();
  } catch (...) {
  }
}

void Lv2Plugin::Deactivate(LV2_Handle handle) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self) return;
  try {
    // Changes of the last runs still waiting for their buffers take effect
    // before the instance goes idle.
    self->plugin->HostRunDeferredChanges();
    self->plugin->HostSetActive(false);
  } catch (...) {
  }
}

void Lv2Plugin::Cleanup(LV2_Handle handle) noexcept {
  try {
    delete Self(handle);
  } catch (...) {
  }
}

const void* Lv2Plugin::ExtensionData(const char* uri) noexcept {
  static const LV2_Worker_Interface kWorker{&Lv2Plugin::Work, &Lv2Plugin::WorkResponse, nullptr};
  if (uri && std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
  // Head poses from the host (HeadPoseExtension.h).
  static const Lv2HeadPose kHeadPose{[](void* handle, float yaw, float pitch, float roll) {
    PluginBase* plugin = PluginOf(handle);
    try {
      return plugin && plugin->HostFeedHeadPose(yaw, pitch, roll);
    } catch (...) {
      return false;
    }
  }};
  if (uri && std::strcmp(uri, kHeadPoseExtensionId) == 0) return &kHeadPose;
  static const LV2_State_Interface kState{&Lv2Plugin::SaveState, &Lv2Plugin::RestoreState};
  if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
  return nullptr;
}

LV2_State_Status Lv2Plugin::SaveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                                      uint32_t, const LV2_Feature* const*) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self || !store) return LV2_STATE_ERR_UNKNOWN;
  if (!self->hasMap) return LV2_STATE_SUCCESS;  // no URIDs: nothing to store under
  try {
    ByteChunk chunk;
    {
      std::lock_guard lock(self->plugin->Mutex());
      self->plugin->SerializeInstanceSettings(chunk);
    }
    if (chunk.Size() == 0) return LV2_STATE_SUCCESS;
    return store(state, self->urids.instanceSettings, chunk.Data(), static_cast<size_t>(chunk.Size()),
                 self->urids.atomChunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status Lv2Plugin::RestoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                         LV2_State_Handle state, uint32_t, const LV2_Feature* const*) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self || !retrieve) return LV2_STATE_ERR_UNKNOWN;
  if (!self->hasMap) return LV2_STATE_SUCCESS;
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* data = retrieve(state, self->urids.instanceSettings, &size, &type, &flags);
  // A state from before these settings existed: they stay as they are.
  if (!data || type != self->urids.atomChunk || size == 0 || size > (1u << 16)) return LV2_STATE_SUCCESS;
  try {
    const ByteChunk chunk(data, static_cast<int>(size));
    std::lock_guard lock(self->plugin->Mutex());
    self->plugin->UnserializeInstanceSettings(chunk, 0);
    return LV2_STATE_SUCCESS;
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_Worker_Status Lv2Plugin::Work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t,
                                  const void*) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self) return LV2_WORKER_ERR_UNKNOWN;
  // Cleared first: a change read while this runs schedules another round.
  self->workScheduled = false;
  try {
    self->plugin->HostRunDeferredChanges();
  } catch (...) {
    return LV2_WORKER_ERR_UNKNOWN;
  }
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Plugin::WorkResponse(LV2_Handle, uint32_t, const void*) noexcept { return LV2_WORKER_SUCCESS; }

PluginBase* Lv2Plugin::PluginOf(LV2_Handle handle) { return handle ? Self(handle)->plugin.get() : nullptr; }

double Lv2Plugin::PortDecimal(float v) {
  // The shortest text that reads back as v: at most 15 characters ("-1.2345678e-05").
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, v);
  double decimal = v;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, decimal);
  return decimal;
}

void Lv2Plugin::ApplyPortValue(PluginBase& plugin, int idx, float v) { plugin.HostSetPlainValue(idx, PortDecimal(v)); }

void Lv2Plugin::ApplyControls(bool inRun) {
  const int n = config.ports.nParams;
  for (int i = 0; i < n; ++i) {
    const float* port = paramPorts[static_cast<size_t>(i)];
    if (!port) continue;
    const float v = *port;
    float& last = lastPortValue[static_cast<size_t>(i)];
    if (std::memcmp(&v, &last, sizeof v) == 0) continue;
    last = v;
    // A port holding NaN or infinity (a broken host) leaves the parameter alone.
    if (!std::isfinite(v)) continue;
    if (inRun) {
      plugin->HostSetPlainValueFromAudio(i, PortDecimal(v));
    } else {
      ApplyPortValue(*plugin, i, v);
    }
  }
  if (!inRun || !plugin->HasDeferredChanges()) return;
  if (!worker) {
    // No worker: the host runs nothing in real time (lv2apply and the like),
    // so the buffers are built here and the change sounds from this run on.
    plugin->HostRunDeferredChanges();
  } else if (!workScheduled.exchange(true)) {
    // Hosts copy the message: one byte, its content unused.
    static constexpr char kBuild = 'b';
    if (worker->schedule_work(worker->handle, 1, &kBuild) != LV2_WORKER_SUCCESS) workScheduled = false;
  }
}

void Lv2Plugin::ReadEvents() {
  if (!hasMap || !eventsPort) return;
  auto* sequence = static_cast<LV2_Atom_Sequence*>(eventsPort);
  auto number = [this](const LV2_Atom* atom, double& out) {
    if (!atom) return false;
    if (atom->type == urids.atomFloat && atom->size >= sizeof(float)) {
      out = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
    } else if (atom->type == urids.atomDouble && atom->size >= sizeof(double)) {
      out = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    } else if (atom->type == urids.atomInt && atom->size >= sizeof(int32_t)) {
      out = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
    } else if (atom->type == urids.atomLong && atom->size >= sizeof(int64_t)) {
      out = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    } else {
      return false;
    }
    return std::isfinite(out);
  };
  // Positions apply from the start of the run that carries them.
  LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
    if (ev->body.type != urids.atomObject && ev->body.type != urids.atomBlank) continue;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
    if (object->body.otype != urids.timePosition) continue;
    const LV2_Atom* bar = nullptr;
    const LV2_Atom* barBeat = nullptr;
    const LV2_Atom* beatsPerBar = nullptr;
    const LV2_Atom* beatUnit = nullptr;
    const LV2_Atom* bpm = nullptr;
    const LV2_Atom* frame = nullptr;
    const LV2_Atom* speed = nullptr;
    lv2_atom_object_get(object, urids.timeBar, &bar, urids.timeBarBeat, &barBeat, urids.timeBeatsPerBar, &beatsPerBar,
                        urids.timeBeatUnit, &beatUnit, urids.timeBeatsPerMinute, &bpm, urids.timeFrame, &frame,
                        urids.timeSpeed, &speed, 0);
    Transport& t = transport;
    double v = 0.0;
    t.hasPosition = true;
    if (number(bpm, v) && v > 0.0) {
      t.tempo = v;
      t.hasTempo = true;
    }
    if (number(frame, v)) t.frame = v;
    if (number(speed, v)) t.speed = v;
    if (number(bar, v)) t.bar = v;
    if (number(barBeat, v)) t.barBeat = v;
    if (number(beatsPerBar, v) && v > 0.0) t.beatsPerBar = v;
    if (number(beatUnit, v) && v > 0.0) t.beatUnit = v;
  }
}

void Lv2Plugin::AdvanceTransport(uint32_t frames) {
  framesSinceActivation += frames;
  Transport& t = transport;
  if (!t.hasPosition || t.speed == 0.0) return;
  t.frame += frames * t.speed;
  if (t.hasTempo && t.barBeat >= 0.0 && rate > 0.0) {
    t.barBeat += frames * t.speed * t.tempo / (60.0 * rate);
    if (t.bar >= 0.0 && t.barBeat >= t.beatsPerBar) {
      const double whole = std::floor(t.barBeat / t.beatsPerBar);
      t.bar += whole;
      t.barBeat -= whole * t.beatsPerBar;
    }
  }
}

void Lv2Plugin::Run(LV2_Handle handle, uint32_t frames) noexcept {
  Lv2Plugin* self = Self(handle);
  if (!self) return;
  self->ReadEvents();
  self->ApplyControls(true);
  if (frames > 0) {
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    for (size_t k = 0; k < self->audioIn.size() && k < 2; ++k) in[k] = self->audioIn[k];
    for (size_t k = 0; k < self->audioOut.size() && k < 2; ++k) out[k] = self->audioOut[k];
    self->plugin->HostProcessFloat(in, out, static_cast<int>(std::min<uint32_t>(frames, INT32_MAX)));
  }
  if (self->latencyPort) *self->latencyPort = static_cast<float>(self->plugin->GetLatency());
  if (self->config.readMeters && !self->meterValues.empty()) {
    self->config.readMeters(*self->plugin, self->meterValues.data());
    for (size_t m = 0; m < self->meterPorts.size(); ++m) {
      if (self->meterPorts[m]) *self->meterPorts[m] = self->meterValues[m];
    }
  }
  self->AdvanceTransport(frames);
}

// ---- PluginHost ---------------------------------------------------------------------

bool Lv2Plugin::QueryTimeInfo(TimeInfo& info) {
  const Transport& t = transport;
  // Without a host position the timeline is the one this instance counts
  // from its activation.
  info.samplePos = t.hasPosition ? t.frame : framesSinceActivation;
  info.transportPlaying = t.hasPosition ? t.speed != 0.0 : false;
  if (t.hasPosition && t.bar >= 0.0 && t.barBeat >= 0.0) {
    const double quartersPerBeat = 4.0 / t.beatUnit;
    info.lastBar = t.bar * t.beatsPerBar * quartersPerBeat;
    info.ppqPos = info.lastBar + t.barBeat * quartersPerBeat;
    info.numerator = static_cast<int>(t.beatsPerBar);
    info.denominator = static_cast<int>(t.beatUnit);
  }
  if (t.hasTempo) info.tempo = t.tempo;
  return t.hasTempo;
}

// Parameters belong to the host's control ports: the plug-in cannot write
// them, so edits it makes itself are not reported (the editor writes ports).
void Lv2Plugin::Automate(int /*idx*/, double /*normalized*/) {}
void Lv2Plugin::BeginEdit(int /*idx*/) {}
void Lv2Plugin::EndEdit(int /*idx*/) {}
// The latency output port carries the value after every run.
void Lv2Plugin::LatencyChanged(int /*samples*/) {}
void Lv2Plugin::PresetsChanged() {}

}  // namespace ovra::lv2
