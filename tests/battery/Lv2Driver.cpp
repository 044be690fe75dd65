// The LV2 driver: loads the bundle with lilv, instantiates the plug-in through
// lilv and runs it over its ports, as an LV2 host does. The editor is the
// bundle's X11 UI, loaded from its own binary through its descriptor.
//
// How the battery's notions map onto LV2:
// - The rate is fixed at instantiation, and so is the block length the host
//   announces through options: a new rate or block size means a new instance,
//   activated again when the old one was. The control values are the host's
//   and carry over.
// - Parameters are the control input ports in port order. A value set from
//   any thread goes into an atomic of ours and is copied into the port at the
//   start of the next run, as hosts hand values to their audio thread.
//   Normalised values map linearly onto the port's range; out-of-range values
//   and NaN reach the port as given. LV2 has no way to read a parameter back
//   from the plug-in: GetParam is the host's own record, the value last sent
//   clamped to 0 ... 1 (a non-finite one leaves the record as it was).
// - Programs are the plug-in's presets (pset:Preset) in the order of their
//   URIs; selecting one hands its port values to the ports, as a host does
//   for a plug-in that keeps no state beyond its ports.
// - State: the plug-in's state is its control ports (it has no state
//   interface). Both scopes save the control values as a host keeps them
//   with its session, and restore them through the same path as presets.
//   The host reads those bytes, not the plug-in: damaged ones test nothing
//   of it.
// - Time: with the URID map given, the host sends a time:Position on the
//   atom input whenever it differs from what the plug-in extrapolates.
// - No tail: LV2 has no way to announce one.
// - A worker thread serves work:schedule: what the plug-in schedules from run
//   is done there, and its responses come back at the end of the next run.
// - "lv2-bare" is a host that passes no features at all (as lv2apply does):
//   no map, no block length, no worker, the atom input left unconnected.

#include <limits.h>
#include <sys/stat.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
// After the LV2 headers: Xlib defines Bool as a macro.
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <semaphore>
#include <string_view>
#include <thread>
#include <utility>

#include "Battery.h"
#include "Driver.h"
#include "LilvNode.h"
#include "Lv2Time.h"
#include "Module.h"
#include "UridMap.h"

namespace ovra::battery {

namespace {

using hosts::Node;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The host's URID map (the kit's), shared by every instance and the UI.
using hosts::UridMap;

struct Urids {
  LV2_URID atomInt = 0, atomLong = 0, atomFloat = 0, atomDouble = 0, atomBool = 0;
  LV2_URID maxBlock = 0, nominalBlock = 0;
};

struct Param {
  uint32_t port = 0;
  std::string symbol;
  std::string name;
  float min = 0.0f, max = 1.0f, def = 0.0f;
};

// What the driver learns once from the bundle; instances share it.
struct Bundle {
  bool bare = false;
  std::string chosenUri;
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
  std::string uri;
  UridMap urids;
  Urids u;
  hosts::TimeUrids timeUrids{urids};

  uint32_t portCount = 0;
  std::vector<uint32_t> audioIn, audioOut;
  std::vector<uint32_t> controlOut;  // latency and meters
  uint32_t latencyPort = UINT32_MAX;
  uint32_t atomIn = UINT32_MAX;
  std::vector<Param> params;
  // Parameters by port symbol, sorted: looked up without allocating, as
  // presets and states are handed over while the audio thread runs.
  std::vector<std::pair<std::string, int>> paramOfSymbol;
  int ParamOfSymbol(std::string_view symbol) const {
    const auto it = std::lower_bound(paramOfSymbol.begin(), paramOfSymbol.end(), symbol,
                                     [](const auto& entry, std::string_view s) { return entry.first < s; });
    return it != paramOfSymbol.end() && it->first == symbol ? it->second : -1;
  }
  std::vector<int> paramOfPort;  // -1 for ports that are none
  std::vector<LilvState*> presets;

  // The editor: found through lilv, its binary loaded on first use.
  std::string uiUri, uiBinary, uiBundle;
  std::shared_ptr<hosts::Module> uiLibrary;
  const LV2UI_Descriptor* ui = nullptr;
  bool uiTried = false;

  ~Bundle() {
    for (LilvState* s : presets) lilv_state_free(s);
    if (world) lilv_world_free(world);
  }
};

// The host's worker, one thread per instance as LV2 hosts keep it: it runs
// what the plug-in schedules from run (work:schedule) and hands the responses
// back to the audio thread at the end of the next run. Messages travel through
// rings of fixed slots, so the audio side neither allocates nor waits.
class Worker {
 public:
  Worker() {
    schedule.handle = this;
    schedule.schedule_work = &Schedule;
  }
  ~Worker() { Stop(); }

  LV2_Worker_Schedule schedule{};

  // Main thread, after instantiation: null when the plug-in has no worker.
  void Start(LilvInstance* instance) {
    iface = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    if (!iface || !iface->work) return;
    handle = lilv_instance_get_handle(instance);
    requests.Clear();
    responses.Clear();
    stopping = false;
    thread = std::thread([this] { Loop(); });
  }
  // Main thread, before the instance is freed.
  void Stop() {
    if (!thread.joinable()) return;
    stopping = true;
    wake.release();
    thread.join();
    iface = nullptr;
  }
  // Main thread: activation and deactivation never overlap a work call.
  std::mutex& Quiet() { return working; }

  // Audio thread, after each run.
  void EndRun() {
    if (!iface) return;
    while (const Slot* s = responses.Front()) {
      if (iface->work_response) iface->work_response(handle, s->size, s->data);
      responses.Pop();
    }
    if (iface->end_run) iface->end_run(handle);
  }

 private:
  static constexpr size_t kSlots = 64;
  static constexpr uint32_t kSlotBytes = 256;
  struct Slot {
    uint32_t size = 0;
    alignas(8) uint8_t data[kSlotBytes];
  };
  // One producer, one consumer.
  struct Ring {
    std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(kSlots);
    std::atomic<size_t> head{0}, tail{0};
    void Clear() {
      head = 0;
      tail = 0;
    }
    bool Push(uint32_t size, const void* data) {
      const size_t h = head.load(std::memory_order_relaxed);
      if (size > kSlotBytes || (size && !data) || h - tail.load(std::memory_order_acquire) >= kSlots) return false;
      Slot& s = slots[h % kSlots];
      s.size = size;
      if (size) std::memcpy(s.data, data, size);
      head.store(h + 1, std::memory_order_release);
      return true;
    }
    const Slot* Front() const {
      const size_t t = tail.load(std::memory_order_relaxed);
      return head.load(std::memory_order_acquire) == t ? nullptr : &slots[t % kSlots];
    }
    void Pop() { tail.store(tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  };

  // Audio thread, inside run.
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Worker*>(h);
    if (!self->requests.Push(size, data)) return LV2_WORKER_ERR_NO_SPACE;
    self->wake.release();
    return LV2_WORKER_SUCCESS;
  }
  // Worker thread, inside work.
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    return static_cast<Worker*>(h)->responses.Push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
  }

  void Loop() {
    for (;;) {
      wake.acquire();
      if (stopping) return;
      while (const Slot* s = requests.Front()) {
        {
          std::lock_guard lock(working);
          iface->work(handle, &Respond, this, s->size, s->data);
        }
        requests.Pop();
      }
    }
  }

  const LV2_Worker_Interface* iface = nullptr;
  LV2_Handle handle = nullptr;
  Ring requests, responses;
  std::counting_semaphore<> wake{0};
  std::atomic<bool> stopping{false};
  std::mutex working;
  std::thread thread;
};

class Lv2Instance final : public Instance {
 public:
  explicit Lv2Instance(Bundle& b) : bundle(b), nParams(b.params.size()) {
    value = std::make_unique<std::atomic<float>[]>(nParams);
    record = std::make_unique<std::atomic<double>[]>(nParams);
    for (size_t k = 0; k < nParams; ++k) {
      const Param& p = bundle.params[k];
      value[k].store(p.def);
      record[k].store(Normalise(p, p.def));
    }
    ports.assign(bundle.portCount, 0.0f);
    meters = std::make_unique<std::atomic<float>[]>(bundle.controlOut.size());
    if (!bundle.bare) {
      lv2_atom_forge_init(&forge, &bundle.urids.map);
      mapFeature = {LV2_URID__map, &bundle.urids.map};
      unmapFeature = {LV2_URID__unmap, &bundle.urids.unmap};
      optionsFeature = {LV2_OPTIONS__options, options};
      boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
      worker = std::make_unique<Worker>();
      workerFeature = {LV2_WORKER__schedule, &worker->schedule};
    }
    Make();
  }

  ~Lv2Instance() override {
    CloseEditor();
    if (display) XCloseDisplay(display);
    Free();
  }

  bool Valid() const { return instance != nullptr; }

  void Prepare(double rate, int maxBlock) override {
    if (SameBits(rate, sampleRate) && maxBlock == blockSize && instance) return;
    // The rate and the announced block length are the instantiation's: a host
    // makes a new instance for new ones.
    const bool wasActive = active;
    Free();
    sampleRate = rate;
    blockSize = maxBlock;
    Make();
    if (!instance) Fail(battery::Format("the plug-in refused a new instance at %g Hz, block %d", rate, maxBlock));
    if (wasActive) Activate(true);
  }

  std::string Format() const override { return bundle.bare ? "lv2-bare" : "lv2"; }
  void Start() override { Activate(true); }
  void Stop() override { Activate(false); }

  void Activate(bool on) {
    std::unique_lock<std::mutex> quiet;
    if (worker) quiet = std::unique_lock(worker->Quiet());
    if (on) {
      // The ports hold the host's values when the plug-in is activated (it
      // may read them there, as after a restored session).
      CopyControls();
      lilv_instance_activate(instance);
    } else {
      lilv_instance_deactivate(instance);
    }
    active = on;
  }

  int InputChannels() const override { return static_cast<int>(bundle.audioIn.size()); }
  int OutputChannels() const override { return static_cast<int>(bundle.audioOut.size()); }

  // Audio thread: no allocation, no lock.
  void Process(float** inputs, float** outputs, int frames) override {
    Run(inputs, outputs, frames);
    time.samplePos += frames;
  }
  bool CanProcessDouble() override { return false; }
  void Process(double**, double**, int) override {}

  int LatencySamples() override {
    // A run of no frames updates the latency output (LV2 asks plug-ins to
    // support it for hosts that pre-roll); without activation the host
    // activates for it and deactivates again.
    if (active) {
      Run(nullptr, nullptr, 0);
    } else if (!ran) {
      Activate(true);
      Run(nullptr, nullptr, 0);
      Activate(false);
    }
    return static_cast<int>(latency.load());
  }
  int64_t TailSamples() override { return -1; }

  int NumParameters() override { return static_cast<int>(nParams); }
  std::string ParameterName(int idx) override { return InRange(idx) ? bundle.params[size_t(idx)].name : std::string(); }
  void SetNormalized(int idx, double normalized) override {
    if (!InRange(idx)) return;
    const Param& p = bundle.params[size_t(idx)];
    const auto plain = static_cast<float>(p.min + normalized * (static_cast<double>(p.max) - p.min));
    value[size_t(idx)].store(plain);
    if (std::isfinite(plain)) record[size_t(idx)].store(std::clamp(normalized, 0.0, 1.0));
  }
  double GetNormalized(int idx) override { return InRange(idx) ? record[size_t(idx)].load() : 0.0; }

  int NumPrograms() override { return static_cast<int>(bundle.presets.size()); }
  void SelectProgram(int idx) override {
    // A host has no preset outside its list: nothing happens.
    if (idx < 0 || idx >= NumPrograms()) return;
    lilv_state_emit_port_values(bundle.presets[size_t(idx)], &SetPortValue, this);
    current.store(idx);
  }

  // The control values as a host saves them with its session: one line
  // "symbol value" per control input port, the value in its shortest exact text.
  std::vector<uint8_t> GetState(StateScope) override {
    std::string text;
    for (size_t k = 0; k < nParams; ++k) {
      char number[32];
      const auto end = std::to_chars(number, number + sizeof number, value[k].load()).ptr;
      text += bundle.params[k].symbol + ' ' + std::string(number, end) + '\n';
    }
    return {text.begin(), text.end()};
  }

  // Whole lines of known symbols and numbers, or nothing: the bytes are read
  // where they are and never past their end.
  bool SetState(const void* data, size_t size, StateScope) override {
    const char* p = static_cast<const char*>(data);
    const char* end = p + size;
    std::vector<std::pair<int, float>> values;
    while (p < end) {
      const char* space = std::find(p, end, ' ');
      const char* line = std::find(p, end, '\n');
      if (space >= line || line == end) return false;
      const int idx = bundle.ParamOfSymbol(std::string_view(p, static_cast<size_t>(space - p)));
      float v = 0.0f;
      const auto [stop, error] = std::from_chars(space + 1, line, v);
      if (idx < 0 || error != std::errc() || stop != line) return false;
      values.emplace_back(idx, v);
      p = line + 1;
    }
    if (values.empty()) return false;
    for (const auto& [idx, v] : values) Store(idx, v);
    return true;
  }

  // The host parses the saved bytes: a plug-in whose state is its ports
  // never sees them.
  bool PluginReadsState() override { return false; }

  // The plug-in's state:interface restore, given one chunk property (as a
  // host restoring a saved session does).
  bool SetStateProperty(const std::string& key, const std::vector<uint8_t>& bytes) override {
    if (bundle.bare || !instance) return false;
    const auto* iface =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    if (!iface || !iface->restore) return false;
    struct Property {
      LV2_URID key, type;
      const std::vector<uint8_t>* bytes;
    } property{bundle.urids.Map(key.c_str()), bundle.urids.Map(LV2_ATOM__Chunk), &bytes};
    auto retrieve = [](LV2_State_Handle h, uint32_t k, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
      const auto* p = static_cast<const Property*>(h);
      if (k != p->key) return nullptr;
      *size = p->bytes->size();
      *type = p->type;
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return p->bytes->data();
    };
    return iface->restore(lilv_instance_get_handle(instance), retrieve, &property, 0, nullptr) == LV2_STATE_SUCCESS;
  }

  bool HasEditor() override { return LoadUi(); }

  bool EditorSize(int& width, int& height) override {
    if (!LoadUi()) return false;
    // An LV2 UI tells its size through ui:resize once it is open: before the
    // first opening the host opens it once in a window of its own to learn it.
    if (!sized && !ui) {
      if (!display) display = XOpenDisplay(nullptr);
      if (!display) return false;
      const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
      XSync(display, False);
      if (OpenEditor(reinterpret_cast<void*>(probe))) CloseEditor();
      XDestroyWindow(display, probe);
      XSync(display, False);
    }
    width = uiWidth;
    height = uiHeight;
    return sized && width > 0 && height > 0;
  }

  bool OpenEditor(void* parentWindow) override {
    const auto parent = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parentWindow));
    if (!LoadUi() || ui) return false;
    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
    LV2UI_Resize resize{this, &Resize};
    LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    LV2_Feature uiMap{LV2_URID__map, &bundle.urids.map};
    LV2_Feature uiUnmap{LV2_URID__unmap, &bundle.urids.unmap};
    // The host's display scale, as hosts pass it: 1 here.
    const float scale = 1.0f;
    const LV2_Options_Option uiOptions[] = {
        {LV2_OPTIONS_INSTANCE, 0, bundle.urids.Map(LV2_UI__scaleFactor), sizeof scale, bundle.u.atomFloat, &scale},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature uiOptionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(uiOptions)};
    const LV2_Feature* features[] = {&parentFeature, &resizeFeature,    &idleFeature, &uiMap,
                                     &uiUnmap,       &uiOptionsFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    sized = false;
    ui =
        bundle.ui->instantiate(bundle.ui, bundle.uri.c_str(), bundle.uiBundle.c_str(), &Write, this, &widget, features);
    if (!ui) return false;
    idle = bundle.ui->extension_data
               ? static_cast<const LV2UI_Idle_Interface*>(bundle.ui->extension_data(LV2_UI__idleInterface))
               : nullptr;
    // The host shows the UI the current control values first.
    shown.assign(nParams, std::numeric_limits<float>::quiet_NaN());
    SendPortEvents(true);
    return true;
  }

  // The host's UI loop: changed controls and the meters go to the UI as port
  // events, then its idle call.
  void IdleEditor() override {
    if (!ui) return;
    SendPortEvents(false);
    if (idle && idle->idle(ui) != 0) CloseEditor();  // the UI asks to be closed
  }

  void CloseEditor() override {
    if (ui) bundle.ui->cleanup(ui);
    ui = nullptr;
    idle = nullptr;
  }

 private:
  static double Normalise(const Param& p, float plain) {
    const double span = static_cast<double>(p.max) - p.min;
    return span > 0.0 ? std::clamp((plain - p.min) / span, 0.0, 1.0) : 0.0;
  }

  bool InRange(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < nParams; }

  // A port value from a preset, a state or the UI: into the host's value and record.
  void Store(int idx, float plain) {
    value[size_t(idx)].store(plain);
    if (std::isfinite(plain)) record[size_t(idx)].store(Normalise(bundle.params[size_t(idx)], plain));
  }

  static void SetPortValue(const char* symbol, void* user, const void* data, uint32_t size, uint32_t type) {
    auto* self = static_cast<Lv2Instance*>(user);
    const int idx = symbol ? self->bundle.ParamOfSymbol(symbol) : -1;
    if (idx < 0 || !data) return;
    const Urids& u = self->bundle.u;
    float v = 0.0f;
    if (type == u.atomFloat && size == sizeof(float)) {
      std::memcpy(&v, data, sizeof v);
    } else if (type == u.atomDouble && size == sizeof(double)) {
      double d = 0.0;
      std::memcpy(&d, data, sizeof d);
      v = static_cast<float>(d);
    } else if ((type == u.atomInt || type == u.atomBool) && size == sizeof(int32_t)) {
      int32_t i = 0;
      std::memcpy(&i, data, sizeof i);
      v = static_cast<float>(i);
    } else if (type == u.atomLong && size == sizeof(int64_t)) {
      int64_t i = 0;
      std::memcpy(&i, data, sizeof i);
      v = static_cast<float>(i);
    } else {
      return;
    }
    self->Store(idx, v);
  }

  void Make() {
    const Urids& u = bundle.u;
    maxBlockOption = blockSize;
    options[0] = {LV2_OPTIONS_INSTANCE, 0, u.maxBlock, sizeof(int32_t), u.atomInt, &maxBlockOption};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, u.nominalBlock, sizeof(int32_t), u.atomInt, &maxBlockOption};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    const LV2_Feature* features[] = {&mapFeature,     &unmapFeature,  &optionsFeature,
                                     &boundedFeature, &workerFeature, nullptr};
    instance = lilv_plugin_instantiate(bundle.plugin, sampleRate, bundle.bare ? nullptr : features);
    if (!instance) return;
    if (worker) worker->Start(instance);
    for (uint32_t port = 0; port < bundle.portCount; ++port) {
      if (port == bundle.atomIn) {
        // Connection optional: a host without a map leaves it unconnected.
        if (!bundle.bare) lilv_instance_connect_port(instance, port, events);
      } else if (std::find(bundle.audioIn.begin(), bundle.audioIn.end(), port) == bundle.audioIn.end() &&
                 std::find(bundle.audioOut.begin(), bundle.audioOut.end(), port) == bundle.audioOut.end()) {
        lilv_instance_connect_port(instance, port, &ports[port]);
      }
    }
    CopyControls();
    ran = false;
    positionSent = false;
  }

  void Free() {
    if (!instance) return;
    if (active) Activate(false);
    if (worker) worker->Stop();
    lilv_instance_free(instance);
    instance = nullptr;
  }

  // The sequence for the next run: a time:Position when the host's transport
  // differs from what the plug-in extrapolates from the last one.
  void PrepareEvents() {
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(events), sizeof events);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    const TimeAnswer t = time;
    const bool changed = !positionSent || t.playing != sentPlaying || t.tempoValid != sentTempoValid ||
                         (t.tempoValid && !SameBits(t.tempo, sentTempo)) || !SameBits(t.samplePos, expectedPos);
    if (t.available && changed) {
      lv2_atom_forge_frame_time(&forge, 0);
      hosts::TimePosition p;
      // A frame is an integer: a position it cannot hold is left out.
      if (std::isfinite(t.samplePos) && std::fabs(t.samplePos) < 9e18) p.frame = std::llround(t.samplePos);
      p.speed = t.playing ? 1.0f : 0.0f;
      if (t.tempoValid) {
        // The tempo as the host has it, nonsense included.
        p.beatsPerMinute = static_cast<float>(t.tempo);
        const double beats = sampleRate > 0.0 ? t.samplePos / sampleRate * t.tempo / 60.0 : NAN;
        if (std::isfinite(beats) && std::fabs(beats) < 1e15) {
          const double bar = std::floor(beats / 4.0);
          p.bar = static_cast<int64_t>(bar);
          p.barBeat = static_cast<float>(beats - 4.0 * bar);
          p.beatsPerBar = 4.0f;
          p.beatUnit = 4;
        }
      }
      hosts::ForgeTimePosition(forge, bundle.timeUrids, p);
      positionSent = true;
      sentPlaying = t.playing;
      sentTempoValid = t.tempoValid;
      sentTempo = t.tempo;
      expectedPos = t.samplePos;
    }
    lv2_atom_forge_pop(&forge, &sequence);
  }

  // The host's control values into the ports: before activation and at the
  // start of every run.
  void CopyControls() {
    for (size_t k = 0; k < nParams; ++k) ports[bundle.params[k].port] = value[k].load(std::memory_order_relaxed);
  }

  void Run(float** inputs, float** outputs, int frames) {
    const auto n = static_cast<uint32_t>(std::max(frames, 0));
    ModuleCall call;  // the ports, run and the worker's responses are the module's audio entry points
    for (size_t k = 0; k < bundle.audioIn.size(); ++k) {
      lilv_instance_connect_port(instance, bundle.audioIn[k], inputs ? inputs[k] : nullptr);
    }
    for (size_t k = 0; k < bundle.audioOut.size(); ++k) {
      lilv_instance_connect_port(instance, bundle.audioOut[k], outputs ? outputs[k] : nullptr);
    }
    CopyControls();
    if (!bundle.bare) PrepareEvents();
    lilv_instance_run(instance, n);
    if (worker) worker->EndRun();
    ran = true;
    if (positionSent && sentPlaying) expectedPos += n;
    if (bundle.latencyPort != UINT32_MAX) latency.store(ports[bundle.latencyPort], std::memory_order_relaxed);
    for (size_t m = 0; m < bundle.controlOut.size(); ++m) {
      meters[m].store(ports[bundle.controlOut[m]], std::memory_order_relaxed);
    }
  }

  bool LoadUi() {
    Bundle& b = bundle;
    if (b.uiTried) return b.ui != nullptr;
    b.uiTried = true;
    if (b.uiBinary.empty()) return false;
    // Kept loaded for the life of the process, as hosts keep a module between instances.
    std::string error;
    b.uiLibrary = hosts::Module::Open(b.uiBinary, error);
    if (!b.uiLibrary) return false;
    b.uiLibrary->KeepLoaded();
    const auto entry = b.uiLibrary->Function<LV2UI_DescriptorFunction>("lv2ui_descriptor");
    if (!entry) return false;
    for (uint32_t i = 0;; ++i) {
      const LV2UI_Descriptor* d = entry(i);
      if (!d) break;
      if (d->URI && b.uiUri == d->URI && d->instantiate && d->cleanup) {
        b.ui = d;
        break;
      }
    }
    return b.ui != nullptr;
  }

  static int Resize(LV2UI_Feature_Handle handle, int width, int height);
  static void Write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer);

  void SendPortEvents(bool all) {
    for (size_t k = 0; k < nParams; ++k) {
      const float v = value[k].load();
      if (!all && SameBits(v, shown[k])) continue;
      shown[k] = v;
      if (bundle.ui->port_event) bundle.ui->port_event(ui, bundle.params[k].port, sizeof v, 0, &v);
    }
    for (size_t m = 0; m < bundle.controlOut.size(); ++m) {
      const float v = meters[m].load();
      if (bundle.ui->port_event) bundle.ui->port_event(ui, bundle.controlOut[m], sizeof v, 0, &v);
    }
  }

  Bundle& bundle;
  const size_t nParams;
  LilvInstance* instance = nullptr;
  double sampleRate = 44100.0;
  int blockSize = 512;
  bool active = false;
  bool ran = false;  // a run since instantiation

  // Control values as the host keeps them: written from any thread, copied
  // into the ports at the start of every run.
  std::unique_ptr<std::atomic<float>[]> value;
  std::unique_ptr<std::atomic<double>[]> record;  // normalised, what GetParam reads
  std::atomic<int> current{0};

  // Buffers of every control port (inputs and outputs), and what the outputs
  // held after the last run.
  std::vector<float> ports;
  std::atomic<float> latency{0.0f};
  std::unique_ptr<std::atomic<float>[]> meters;

  // Features, the atom input and the transport last sent.
  LV2_Feature mapFeature{}, unmapFeature{}, optionsFeature{}, boundedFeature{}, workerFeature{};
  std::unique_ptr<Worker> worker;  // none for a host without features
  int32_t maxBlockOption = 0;
  LV2_Options_Option options[3]{};
  LV2_Atom_Forge forge{};
  alignas(8) uint64_t events[512]{};
  bool positionSent = false;
  bool sentPlaying = false;
  bool sentTempoValid = false;
  double sentTempo = 0.0;
  double expectedPos = 0.0;

  // The editor.
  LV2UI_Handle ui = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  std::vector<float> shown;  // the control values the UI was last sent
  bool sized = false;
  int uiWidth = 0, uiHeight = 0;
  Display* display = nullptr;  // for the window in which the size is learnt
};

int Lv2Instance::Resize(LV2UI_Feature_Handle handle, int width, int height) {
  auto* self = static_cast<Lv2Instance*>(handle);
  self->uiWidth = width;
  self->uiHeight = height;
  self->sized = true;
  return 0;
}

// The UI changes a control: the host takes it as its own value, and does not
// echo it back.
void Lv2Instance::Write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                        const void* buffer) {
  auto* self = static_cast<Lv2Instance*>(controller);
  if (protocol != 0 || size != sizeof(float) || !buffer || port >= self->bundle.paramOfPort.size()) return;
  const int idx = self->bundle.paramOfPort[port];
  if (idx < 0) return;
  float v = 0.0f;
  std::memcpy(&v, buffer, sizeof v);
  self->Store(idx, v);
  if (size_t(idx) < self->shown.size()) self->shown[size_t(idx)] = v;
}

class Lv2Driver final : public Driver {
 public:
  explicit Lv2Driver(bool bare) { bundle.bare = bare; }

  const char* Format() const override { return bundle.bare ? "lv2-bare" : "lv2"; }

  bool ChoosePlugin(const std::string& id, std::string&) override {
    bundle.chosenUri = id;
    return true;
  }

  bool Load(const std::string& path, std::string& error) override {
    // The bundle directory, or a file in it (its manifest).
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      error = "cannot load " + path + ": no such bundle directory";
      return false;
    }
    std::string dir = S_ISDIR(st.st_mode) ? path : path.substr(0, path.find_last_of('/') + 1);
    if (dir.empty()) dir = ".";
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) {
      error = "cannot load " + path + ": cannot resolve " + dir;
      return false;
    }
    dir = std::string(real) + "/";
    if (stat((dir + "manifest.ttl").c_str(), &st) != 0) {
      error = path + " is no LV2 bundle: " + dir + "manifest.ttl is missing";
      return false;
    }
    Bundle& b = bundle;
    b.world = lilv_world_new();
    {
      Node uri(lilv_new_file_uri(b.world, nullptr, dir.c_str()));
      lilv_world_load_bundle(b.world, uri.node);
    }
    lilv_world_load_specifications(b.world);
    lilv_world_load_plugin_classes(b.world);
    const LilvPlugins* all = lilv_world_get_all_plugins(b.world);
    if (b.chosenUri.empty()) {
      LILV_FOREACH(plugins, it, all) {
        b.plugin = lilv_plugins_get(all, it);
        break;
      }
      if (!b.plugin) {
        error = "the bundle " + dir + " describes no LV2 plug-in";
        return false;
      }
    } else {
      Node uri(lilv_new_uri(b.world, b.chosenUri.c_str()));
      b.plugin = lilv_plugins_get_by_uri(all, uri.node);
      if (!b.plugin) {
        std::string have;
        LILV_FOREACH(plugins, it, all) {
          have +=
              std::string(have.empty() ? "" : ", ") + lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(all, it)));
        }
        error = "the bundle " + dir + " has no plug-in <" + b.chosenUri +
                "> (it has: " + (have.empty() ? "none" : have) + ")";
        return false;
      }
    }
    b.uri = lilv_node_as_uri(lilv_plugin_get_uri(b.plugin));
    if (!KeepBinaryLoaded(error)) return false;
    MapUrids();
    DescribePorts();
    if (!FindPresets(error)) return false;
    FindUi();
    return true;
  }

  std::unique_ptr<Instance> Instantiate(std::string& error) override {
    auto instance = std::make_unique<Lv2Instance>(bundle);
    if (!instance->Valid()) {
      error = "lilv could not instantiate <" + bundle.uri + "> (its binary failed to load or refused)";
      return nullptr;
    }
    return instance;
  }

 private:
  // Kept loaded for the life of the process, as hosts keep a module between
  // instances (lilv loads and unloads it with every instance).
  bool KeepBinaryLoaded(std::string& error) {
    const LilvNode* library = lilv_plugin_get_library_uri(bundle.plugin);
    char* file = library ? lilv_file_uri_parse(lilv_node_as_uri(library), nullptr) : nullptr;
    if (!file) {
      error = "<" + bundle.uri + "> names no binary";
      return false;
    }
    const std::string name = file;
    lilv_free(file);
    const std::shared_ptr<hosts::Module> module = hosts::Module::Open(name, error);
    if (!module) return false;
    module->KeepLoaded();
    return true;
  }

  void MapUrids() {
    UridMap& m = bundle.urids;
    Urids& u = bundle.u;
    u.atomInt = m.Map(LV2_ATOM__Int);
    u.atomLong = m.Map(LV2_ATOM__Long);
    u.atomFloat = m.Map(LV2_ATOM__Float);
    u.atomDouble = m.Map(LV2_ATOM__Double);
    u.atomBool = m.Map(LV2_ATOM__Bool);
    u.maxBlock = m.Map(LV2_BUF_SIZE__maxBlockLength);
    u.nominalBlock = m.Map(LV2_BUF_SIZE__nominalBlockLength);
  }

  // Ports by class; the parameters are the control inputs in port order.
  void DescribePorts() {
    Bundle& b = bundle;
    LilvWorld* w = b.world;
    Node audio(lilv_new_uri(w, LILV_URI_AUDIO_PORT));
    Node control(lilv_new_uri(w, LILV_URI_CONTROL_PORT));
    Node atom(lilv_new_uri(w, LV2_ATOM__AtomPort));
    Node input(lilv_new_uri(w, LILV_URI_INPUT_PORT));
    Node latencyDesignation(lilv_new_uri(w, LV2_CORE__latency));
    Node reportsLatency(lilv_new_uri(w, LV2_CORE__reportsLatency));
    b.portCount = lilv_plugin_get_num_ports(b.plugin);
    std::vector<float> mins(b.portCount), maxs(b.portCount), defs(b.portCount);
    lilv_plugin_get_port_ranges_float(b.plugin, mins.data(), maxs.data(), defs.data());
    b.paramOfPort.assign(b.portCount, -1);
    for (uint32_t i = 0; i < b.portCount; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(b.plugin, i);
      const bool in = lilv_port_is_a(b.plugin, port, input.node);
      if (lilv_port_is_a(b.plugin, port, audio.node)) {
        (in ? b.audioIn : b.audioOut).push_back(i);
      } else if (lilv_port_is_a(b.plugin, port, atom.node)) {
        if (in && b.atomIn == UINT32_MAX) b.atomIn = i;
      } else if (lilv_port_is_a(b.plugin, port, control.node)) {
        if (!in) {
          b.controlOut.push_back(i);
          if (lilv_port_has_property(b.plugin, port, reportsLatency.node)) b.latencyPort = i;
          continue;
        }
        Param p;
        p.port = i;
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(b.plugin, port));
        LilvNode* name = lilv_port_get_name(b.plugin, port);
        p.name = name ? lilv_node_as_string(name) : p.symbol;
        lilv_node_free(name);
        p.min = std::isnan(mins[i]) ? 0.0f : mins[i];
        p.max = std::isnan(maxs[i]) ? 1.0f : maxs[i];
        p.def = std::isnan(defs[i]) ? p.min : defs[i];
        b.paramOfPort[i] = static_cast<int>(b.params.size());
        b.paramOfSymbol.emplace_back(p.symbol, static_cast<int>(b.params.size()));
        b.params.push_back(p);
      }
    }
    std::sort(b.paramOfSymbol.begin(), b.paramOfSymbol.end());
    if (b.latencyPort == UINT32_MAX) {
      const LilvPort* port = lilv_plugin_get_port_by_designation(b.plugin, nullptr, latencyDesignation.node);
      if (port) b.latencyPort = lilv_port_get_index(b.plugin, port);
    }
  }

  // The plug-in's presets, in the order of their URIs, read once.
  bool FindPresets(std::string& error) {
    Bundle& b = bundle;
    Node preset(lilv_new_uri(b.world, LV2_PRESETS__Preset));
    LilvNodes* related = lilv_plugin_get_related(b.plugin, preset.node);
    std::vector<std::string> uris;
    LILV_FOREACH(nodes, it, related) uris.emplace_back(lilv_node_as_uri(lilv_nodes_get(related, it)));
    lilv_nodes_free(related);
    std::sort(uris.begin(), uris.end());
    for (const std::string& uri : uris) {
      Node node(lilv_new_uri(b.world, uri.c_str()));
      lilv_world_load_resource(b.world, node.node);
      LilvState* state = lilv_state_new_from_world(b.world, &b.urids.map, node.node);
      if (!state) {
        error = "cannot read the preset <" + uri + ">";
        return false;
      }
      b.presets.push_back(state);
    }
    return true;
  }

  // The first X11 UI the plug-in names.
  void FindUi() {
    Bundle& b = bundle;
    Node x11(lilv_new_uri(b.world, LV2_UI__X11UI));
    LilvUIs* uis = lilv_plugin_get_uis(b.plugin);
    LILV_FOREACH(uis, it, uis) {
      const LilvUI* ui = lilv_uis_get(uis, it);
      if (!lilv_ui_is_a(ui, x11.node)) continue;
      char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
      char* dir = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
      if (binary && dir) {
        b.uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        b.uiBinary = binary;
        b.uiBundle = dir;
      }
      lilv_free(binary);
      lilv_free(dir);
      if (!b.uiBinary.empty()) break;
    }
    lilv_uis_free(uis);
  }

  Bundle bundle;
};

}  // namespace

std::unique_ptr<Driver> MakeLv2Driver(bool bare) { return std::make_unique<Lv2Driver>(bare); }

}  // namespace ovra::battery
