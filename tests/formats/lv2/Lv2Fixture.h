/*
 * Provides a fixture that loads the plug-in bundle once per process and runs instances of it with
 * port buffers owned by the test. Lv2World is a function-local static shared by every Lv2Instance.
 * Each Lv2Instance finds the plug-in by URI, builds its feature array from Features, instantiates
 * it, and connects every port to its own buffers: audio ports to per-port vectors, atom ports to
 * one fixed sequence buffer, and controls to floats seeded with their defaults. A test sets
 * Control values and fills In, calls Activate and then Run, and reads Out. Because each Run resets
 * the sequence to empty, a SendPosition call only affects the next Run.
 */
#pragma once
// Loads the built Ovra.lv2 bundle through lilv, as LV2 hosts do, and runs
// instances of it with the features a test chooses (none at all included).

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lv2Time.h"
#include "UridMap.h"

namespace ovra::test {

// The host kit's URID map.
using hosts::UridMap;

// The lilv world with the bundle of this build loaded, once per process.
struct Lv2World {
  Lv2World() : world(lilv_world_new()) {
    // The bundle is given as a file URI ending in a slash, the form lilv expects for a bundle
    // directory.
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, OVRA_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);
  }
  ~Lv2World() { lilv_world_free(world); }
  // Returns null when the world has no plug-in with that URI; the returned pointer belongs to the
  // world, and only the lookup node is freed here.
  const LilvPlugin* Plugin(const char* uri) const {
    LilvNode* node = lilv_new_uri(world, uri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return p;
  }
  // The caller owns the returned node and must free it, as the constructor does for its three.
  LilvNode* Uri(const char* uri) const { return lilv_new_uri(world, uri); }
  static Lv2World& Get() {
    // Built on first use and kept until the process exits, so the bundle is loaded only once
    // however many instances are made.
    static Lv2World instance;
    return instance;
  }
  LilvWorld* world;
};

// One running instance with every port connected to buffers of ours.
class Lv2Instance {
 public:
  struct Features {
    bool map = false;
    // Options are only given when map is also set, because the option keys and types are URIDs
    // from this instance's map.
    int maxBlock = 0;      // given through options when > 0 (and map)
    bool worker = false;   // work:schedule, served by RunWork
    int nominalBlock = 0;  // given through options when > 0 (and map)
  };

  // On an unknown URI or a failed instantiation this returns early and leaves instance null, which
  // Ok() reports. maxFrames sizes every audio buffer, so no Run may ask for more frames than that.
  Lv2Instance(const char* uri, double rate, Features f, int maxFrames = 8192) {
    Lv2World& w = Lv2World::Get();
    plugin = w.Plugin(uri);
    if (!plugin) return;
    maxBlockValue = f.maxBlock;
    // Options fill the array in order: maxBlock first, then nominalBlock, then a null terminator.
    // With maxBlock 0 and nominalBlock 256, slot 0 holds the nominal length and slot 1 the
    // terminator; with both set, all three slots are used.
    options[0] = {
        LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), urids.Map(LV2_ATOM__Int),
        &maxBlockValue};
    nominalBlockValue = f.nominalBlock;
    int next = f.maxBlock > 0 ? 1 : 0;
    // Clearing slot 0 when there is no maxBlock lets the nominal length take that slot.
    if (f.maxBlock <= 0) options[0] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    if (f.nominalBlock > 0) {
      options[next++] = {LV2_OPTIONS_INSTANCE,
                         0,
                         urids.Map(LV2_BUF_SIZE__nominalBlockLength),
                         sizeof(int32_t),
                         urids.Map(LV2_ATOM__Int),
                         &nominalBlockValue};
    }
    options[next] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    mapFeature = {LV2_URID__map, &urids.map};
    optionsFeature = {LV2_OPTIONS__options, options};
    if (f.map) featureList.push_back(&mapFeature);
    if (f.map && (f.maxBlock > 0 || f.nominalBlock > 0)) featureList.push_back(&optionsFeature);
    schedule.handle = this;
    // Only counts requests into workRequests; the payload is ignored and success is always
    // returned.
    schedule.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t, const void*) {
      ++static_cast<Lv2Instance*>(h)->workRequests;
      return LV2_WORKER_SUCCESS;
    };
    workerFeature = {LV2_WORKER__schedule, &schedule};
    if (f.worker) featureList.push_back(&workerFeature);
    // The list ends in null, so a size above 1 means at least one real feature was chosen.
    featureList.push_back(nullptr);
    // No feature array at all when there are none, as some hosts do.
    instance = lilv_plugin_instantiate(plugin, rate, featureList.size() > 1 ? featureList.data() : nullptr);
    if (!instance) return;

    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    controls.assign(n, 0.0f);
    std::vector<float> defaults(n, 0.0f);
    // Ports without a default come back as NaN, which is replaced with 0 below.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* audio = w.Uri(LILV_URI_AUDIO_PORT);
    LilvNode* input = w.Uri(LILV_URI_INPUT_PORT);
    LilvNode* atom = w.Uri(LV2_ATOM__AtomPort);
    for (uint32_t i = 0; i < n; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      symbols[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
      if (lilv_port_is_a(plugin, port, audio)) {
        auto& list = lilv_port_is_a(plugin, port, input) ? ins : outs;
        list.emplace_back(static_cast<size_t>(maxFrames), 0.0f);
        lilv_instance_connect_port(instance, i, list.back().data());
      } else if (lilv_port_is_a(plugin, port, atom)) {
        // Every atom port shares the one sequence buffer, and eventsPort keeps the index of the
        // last one found.
        eventsPort = i;
        lilv_instance_connect_port(instance, i, sequence);
      } else {
        controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        lilv_instance_connect_port(instance, i, &controls[i]);
      }
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(atom);
    ClearEvents();
  }
  ~Lv2Instance() {
    if (instance) lilv_instance_free(instance);
  }
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  bool Ok() const { return instance != nullptr; }
  LilvInstance* Instance() { return instance; }
  const LilvPlugin* Plugin() const { return plugin; }
  // Throws std::out_of_range for a symbol the plug-in does not have.
  float& Control(const std::string& symbol) { return controls.at(symbols.at(symbol)); }
  bool HasPort(const std::string& symbol) const { return symbols.count(symbol) != 0; }
  uint32_t PortIndex(const std::string& symbol) const { return symbols.at(symbol); }
  std::vector<float>& In(int k) { return ins[static_cast<size_t>(k)]; }
  std::vector<float>& Out(int k) { return outs[static_cast<size_t>(k)]; }
  int Channels() const { return static_cast<int>(ins.size()); }
  void Activate() { lilv_instance_activate(instance); }
  void Deactivate() { lilv_instance_deactivate(instance); }
  void Run(uint32_t frames) {
    lilv_instance_run(instance, frames);
    // Clearing after each run makes anything forged beforehand apply to that single run only.
    ClearEvents();
  }

  // The work the plug-in scheduled, run as a host's worker thread would
  // (here on the calling thread); false when the plug-in has no worker.
  bool RunWork() {
    const auto* work =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    if (!work || !work->work) return false;
    // Sends one byte as the work message; the respond callback throws away anything the plug-in
    // answers.
    const char message = 'b';
    auto respond = [](LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; };
    return work->work(lilv_instance_get_handle(instance), respond, this, 1, &message) == LV2_WORKER_SUCCESS;
  }
  int workRequests = 0;

  // The next run carries a time:Position at frame 0 of its block.
  void SendPosition(double frame, double speed, double bpm) {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.map);
    // Overwrites the whole sequence buffer; the sequence uses frame time (unit 0) and holds one
    // event at frame 0.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(sequence), sizeof sequence);
    LV2_Atom_Forge_Frame seqFrame;
    lv2_atom_forge_sequence_head(&forge, &seqFrame, 0);
    lv2_atom_forge_frame_time(&forge, 0);
    hosts::TimePosition p;
    p.frame = static_cast<int64_t>(frame);
    p.speed = static_cast<float>(speed);
    p.beatsPerMinute = static_cast<float>(bpm);
    p.bar = 0;
    p.barBeat = 0.0f;
    hosts::ForgeTimePosition(forge, hosts::TimeUrids(urids), p);
    lv2_atom_forge_pop(&forge, &seqFrame);
  }

  UridMap urids;

 private:
  // An empty sequence, as hosts hand one when there are no events.
  void ClearEvents() {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence);
    // A sequence whose size is just its body header holds no events. Its type is mapped again on
    // each call.
    seq->atom.type = urids.Map(LV2_ATOM__Sequence);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
  }

  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;
  std::map<std::string, uint32_t> symbols;
  std::vector<float> controls;
  std::vector<std::vector<float>> ins;
  std::vector<std::vector<float>> outs;
  uint32_t eventsPort = UINT32_MAX;
  // 4096 bytes, aligned to 8 as atoms require; the forge gets this size as its capacity.
  alignas(8) uint64_t sequence[512]{};
  // Option entries and the schedule handle point into this object, which is why copying is
  // deleted.
  int32_t maxBlockValue = 0;
  int32_t nominalBlockValue = 0;
  LV2_Options_Option options[3]{};
  LV2_Feature mapFeature{};
  LV2_Feature optionsFeature{};
  LV2_Worker_Schedule schedule{};
  LV2_Feature workerFeature{};
  std::vector<const LV2_Feature*> featureList;
};

}  // namespace ovra::test
