// The host kit's LV2 plug-ins: Instance over lilv. The path is a
// bundle directory (Ovra.lv2); its first plug-in with two audio inputs and
// outputs is loaded (or its only one). Parameters are the control input
// ports in port order, programs the plug-in's presets in the order of their
// URIs, the state the control values as text.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "Instance.h"
#include "LilvNode.h"
#include "Lv2Time.h"
#include "UridMap.h"
#include "platform/HeadPoseExtension.h"

namespace ovra::hosts {

namespace {

// The value is converted to float before to_chars, so it prints the shortest text that reads back
// as that float. 0.1 prints as "0.1", where double precision would print more digits. The
// terminating NUL goes after the last character written.
std::string Shortest(double v) {
  char text[32];
  *std::to_chars(text, text + 31, static_cast<float>(v)).ptr = '\0';
  return text;
}

class Lv2Instance final : public DescribedInstance {
 public:
  // Loads the bundle into a fresh lilv world and picks the plug-in. Ports and presets are
  // described at once, but no instance is made until Prepare.
  explicit Lv2Instance(const std::string& path) : world(lilv_world_new()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) throw InstanceError(path + " is no LV2 bundle directory");
    std::string dir = std::filesystem::absolute(path, ec).string();
    // The bundle's file URI is a directory URI, hence the trailing slash.
    if (dir.back() != '/') dir += '/';
    Node bundle(lilv_new_file_uri(world, nullptr, dir.c_str()));
    lilv_world_load_specifications(world);
    lilv_world_load_bundle(world, bundle);
    Node audio(lilv_new_uri(world, LILV_URI_AUDIO_PORT));
    Node input(lilv_new_uri(world, LILV_URI_INPUT_PORT));
    Node output(lilv_new_uri(world, LILV_URI_OUTPUT_PORT));
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    LILV_FOREACH(plugins, it, all) {
      const LilvPlugin* p = lilv_plugins_get(all, it);
      const bool stereo = lilv_plugin_get_num_ports_of_class(p, audio.node, input.node, nullptr) == 2 &&
                          lilv_plugin_get_num_ports_of_class(p, audio.node, output.node, nullptr) == 2;
      // The first plug-in listed is kept as a fallback; a stereo one replaces it and ends the
      // search.
      if (!plugin || stereo) plugin = p;
      if (stereo) break;
    }
    if (!plugin) throw InstanceError(path + ": no LV2 plug-in in this bundle");
    DescribePorts();
    FindPresets();
    // 4096 64-bit words (32768 bytes) hold the event sequence. The uint64_t elements give the
    // 8-byte alignment LV2 atoms use.
    forgeBuffer.resize(4096);
  }

  ~Lv2Instance() override {
    if (instance) {
      // A running instance is deactivated before it is freed. The world goes last, since the
      // plug-in and instance came from it.
      if (active) lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
    lilv_world_free(world);
  }

  std::string Format() const override { return "lv2"; }
  std::string Name() override { return NodeText(lilv_plugin_get_name(plugin)); }
  std::string Vendor() override { return NodeText(lilv_plugin_get_author_name(plugin)); }

  int NumParameters() override { return static_cast<int>(params.size()); }
  std::string ParameterName(int i) override { return Valid(i) ? params[size_t(i)].name : std::string(); }
  std::string ParameterUnit(int i) override { return Valid(i) ? params[size_t(i)].unit : std::string(); }
  std::string ParameterDisplay(int i) override {
    if (!Valid(i)) return {};
    const Param& p = params[size_t(i)];
    const float v = controls[p.port];
    for (const auto& [value, label] : p.points) {
      // A value exactly equal to a scale point, or to toggled's 0 and 1, shows that point's label;
      // any other value shows as a number.
      if (value == v) return label;
    }
    return Shortest(v);
  }
  double GetNormalized(int i) override {
    if (!Valid(i)) return 0.0;
    const Param& p = params[size_t(i)];
    return p.max > p.min ? (controls[p.port] - p.min) / (p.max - p.min) : 0.0;
  }
  void SetNormalized(int i, double x) override {
    if (!Valid(i) || !std::isfinite(x)) return;
    const Param& p = params[size_t(i)];
    // Non-finite input is ignored and other input is clamped. For example, an integer port with
    // min 0, max 10 and x 0.37 gives 3.7, rounded to floor(4.2) = 4.
    double v = p.min + std::clamp(x, 0.0, 1.0) * (p.max - p.min);
    if (p.integer) v = std::floor(v + 0.5);
    controls[p.port] = static_cast<float>(v);
  }
  bool SetFromText(int i, const std::string& text) override {
    if (!Valid(i)) return false;
    const Param& p = params[size_t(i)];
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (const auto& [value, label] : p.points) {
      // Scale-point labels match without regard to case, and the point's exact value is stored.
      if (strcasecmp(label.c_str(), t.c_str()) == 0) {
        controls[p.port] = value;
        return true;
      }
    }
    // A trailing unit symbol is cut off, only when some text remains before it. "-6 dB" with unit
    // "dB" becomes "-6 ", and the spaces after the number are skipped below.
    if (!p.unit.empty() && t.size() > p.unit.size() &&
        t.compare(t.size() - p.unit.size(), p.unit.size(), p.unit) == 0) {
      t.resize(t.size() - p.unit.size());
    }
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    while (end && *end == ' ') ++end;
    // Rejects text with no number, with anything left after it, or with a non-finite value.
    if (end == t.c_str() || *end || !std::isfinite(v)) return false;
    if (p.integer) v = std::floor(v + 0.5);
    // Unlike labels, parsed numbers are rounded on integer ports and clamped to the range.
    controls[p.port] = static_cast<float>(std::clamp(v, p.min, p.max));
    return true;
  }
  ParameterDescription DescribeParameter(int i) override {
    ParameterDescription d;
    if (!Valid(i)) return d;
    const Param& p = params[size_t(i)];
    d.name = p.name;
    d.unit = p.unit;
    d.min = p.min;
    d.max = p.max;
    d.defaultValue = p.def;
    if (p.integer) d.step = 1.0;
    if (p.enumeration) {
      // Enumeration ports list one text per whole step from min to max. Each text is the matching
      // scale point's label, or the number when no point matches.
      for (double v = p.min; v <= p.max; v += 1.0) {
        std::string label = Shortest(v);
        for (const auto& [value, text] : p.points) {
          if (value == static_cast<float>(v)) label = text;
        }
        d.menuTexts.push_back(label);
      }
    }
    return d;
  }

  int NumPrograms() override { return static_cast<int>(presets.size()); }
  std::string ProgramName(int i) override {
    return i >= 0 && i < NumPrograms() ? presets[size_t(i)].second : std::string();
  }
  void SelectProgram(int i) override {
    if (i < 0 || i >= NumPrograms()) return;
    Node uri(lilv_new_uri(world, presets[size_t(i)].first.c_str()));
    // Reads the preset's state from the world, whose data FindPresets loaded.
    LilvState* state = lilv_state_new_from_world(world, &urids.map, uri);
    if (!state) throw InstanceError("cannot read preset " + presets[size_t(i)].second);
    // Restoring calls SetPortValue for each stored port value, so the preset lands in controls and
    // reaches the plug-in on its next run.
    lilv_state_restore(state, instance, &Lv2Instance::SetPortValue, this, 0, nullptr);
    lilv_state_free(state);
  }

  void Prepare(double sampleRate, int maxBlockFrames) override {
    // Only the first call instantiates; later calls keep its instance, rate and block size.
    if (instance) return;
    maxBlock = std::max(1, maxBlockFrames);
    for (auto* list : {&inputs, &outputs}) {
      for (auto& buffer : *list) buffer.assign(static_cast<size_t>(maxBlock), 0.0f);
    }
    blockOption = maxBlock;
    // The option list tells the plug-in its largest block and ends with an all-zero entry. It
    // points at blockOption, a member, so the value outlives this call.
    options[0] = {LV2_OPTIONS_INSTANCE, 0,           Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                  Map(LV2_ATOM__Int),   &blockOption};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    mapFeature = {LV2_URID__map, &urids.map};
    optionsFeature = {LV2_OPTIONS__options, options};
    boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};
    // The plug-in gets the URID map, the options and the bounded-block-length feature.
    instance = lilv_plugin_instantiate(plugin, sampleRate, features);
    if (!instance) throw InstanceError(Name() + ": the LV2 plug-in could not be instantiated");
    rate = sampleRate;
    for (uint32_t port = 0; port < controls.size(); ++port) {
      // The atom input gets the event buffer, audio ports their own channel buffer, and every
      // other port, control inputs and outputs among them, its slot in controls.
      if (port == eventsPort) {
        lilv_instance_connect_port(instance, port, forgeBuffer.data());
      } else if (audioIndex[port] >= 0) {
        auto& list = isInput[port] ? inputs : outputs;
        lilv_instance_connect_port(instance, port, list[size_t(audioIndex[port])].data());
      } else {
        lilv_instance_connect_port(instance, port, &controls[port]);
      }
    }
    // An empty sequence is written so that no run reads stale events.
    ClearEvents();
    // The latency is known from a run: one of no frames, activated and
    // deactivated again, fills the latency output before processing starts.
    lilv_instance_activate(instance);
    lilv_instance_run(instance, 0);
    lilv_instance_deactivate(instance);
  }
  void Start() override {
    if (!instance || active) return;
    lilv_instance_activate(instance);
    active = true;
    // Marking the transport dirty makes the first block after each Start carry a time:Position.
    positionDirty = true;
    // A run of no frames applies the controls and reports the latency.
    RunBlock(0);
  }
  void Stop() override {
    if (!instance || !active) return;
    lilv_instance_deactivate(instance);
    active = false;
  }
  // Reads the latency control output, as last written by a run; without such a port the latency is
  // 0.
  int LatencySamples() override { return latencyPort < controls.size() ? static_cast<int>(controls[latencyPort]) : 0; }
  int64_t TailSamples() override { return 0; }

  bool SetHeadPose(float yaw, float pitch, float roll) override {
    if (!instance) return false;
    const auto* pose =
        static_cast<const ovra::Lv2HeadPose*>(lilv_instance_get_extension_data(instance, ovra::kHeadPoseExtensionId));
    return pose && pose->setPose(lilv_instance_get_handle(instance), yaw, pitch, roll);
  }

  bool CanProcessDouble() override { return false; }
  void Process(float** in, float** out, int frames) override {
    for (int done = 0; done < frames;) {
      // The host's block is run in pieces of at most maxBlock frames, the size the buffers were
      // made for.
      const int n = std::min(maxBlock, frames - done);
      for (size_t k = 0; k < inputs.size(); ++k) {
        // Input channels past the first all read the host's second channel; a null channel or null
        // array feeds silence.
        if (in && in[std::min<size_t>(k, 1)]) {
          std::copy_n(in[std::min<size_t>(k, 1)] + done, n, inputs[k].begin());
        } else {
          std::fill_n(inputs[k].begin(), n, 0.0f);
        }
      }
      RunBlock(n);
      for (int k = 0; k < 2; ++k) {
        if (!out || !out[k] || outputs.empty()) continue;
        // Host channels past the plug-in's last output copy that output, so a mono output fills
        // both host channels.
        const auto& src = outputs[std::min<size_t>(size_t(k), outputs.size() - 1)];
        std::copy_n(src.begin(), n, out[k] + done);
      }
      done += n;
    }
  }
  void Process(double**, double**, int) override { throw InstanceError("LV2 plug-ins process in single precision"); }

  void SetTempo(double bpm) override {
    tempo = bpm;
    positionDirty = true;
  }
  void SetPlaying(bool on) override {
    playing = on;
    positionDirty = true;
  }
  void SetSamplePosition(double samples) override {
    position = samples;
    positionDirty = true;
  }

  std::vector<uint8_t> SaveState() override {
    std::string text = "# LV2 control values\n";
    // Each control input becomes one "symbol value" line, in port order.
    for (const Param& p : params) text += p.symbol + " " + Shortest(controls[p.port]) + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  bool LoadState(const std::vector<uint8_t>& bytes) override {
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::map<std::string, float> values;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string symbol;
      float v = 0.0f;
      // Any line that does not parse, or holds a non-finite value, rejects the whole text before
      // any control changes.
      if (!(words >> symbol >> v) || !std::isfinite(v)) return false;
      values[symbol] = v;
    }
    // At least one value line is needed. Symbols without a parameter are ignored, and parameters
    // absent from the text keep their values.
    if (values.empty()) return false;
    for (const Param& p : params) {
      if (auto it = values.find(p.symbol); it != values.end()) controls[p.port] = it->second;
    }
    return true;
  }

  // The editor is not offered through this host (Instance's answers).

 private:
  struct Param {
    uint32_t port = 0;
    std::string symbol, name, unit;
    double min = 0.0, max = 1.0, def = 0.0;
    bool integer = false, enumeration = false;
    // Scale points as (value, label), toggled's off and on first.
    std::vector<std::pair<float, std::string>> points;
  };

  static std::string NodeText(LilvNode* n) {
    std::string s = n ? lilv_node_as_string(n) : "";
    // The node passed in is freed here, so this takes only nodes the caller owns, such as the
    // plug-in's name and author.
    lilv_node_free(n);
    return s;
  }
  bool Valid(int i) const { return i >= 0 && i < static_cast<int>(params.size()); }

  LV2_URID Map(const char* uri) { return urids.Map(uri); }

  void DescribePorts() {
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    controls.assign(n, 0.0f);
    audioIndex.assign(n, -1);
    isInput.assign(n, false);
    // A range or default the plug-in leaves out is read as NaN, and replaced below by 0 for
    // defaults and minima and by 1 for maxima.
    std::vector<float> mins(n), maxs(n), defs(n);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    Node audio(lilv_new_uri(world, LILV_URI_AUDIO_PORT)), control(lilv_new_uri(world, LILV_URI_CONTROL_PORT));
    Node input(lilv_new_uri(world, LILV_URI_INPUT_PORT)), atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
    Node integer(lilv_new_uri(world, LV2_CORE__integer)), toggled(lilv_new_uri(world, LV2_CORE__toggled));
    Node enumeration(lilv_new_uri(world, LV2_CORE__enumeration)), latency(lilv_new_uri(world, LV2_CORE__latency));
    Node unitKey(lilv_new_uri(world, LV2_UNITS__unit)), symbolKey(lilv_new_uri(world, LV2_UNITS__symbol));
    Node designation(lilv_new_uri(world, LV2_CORE__designation));
    int nIn = 0, nOut = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      isInput[i] = lilv_port_is_a(plugin, port, input);
      if (lilv_port_is_a(plugin, port, audio)) {
        // Audio ports are numbered per direction in port order, giving their places in inputs and
        // outputs.
        audioIndex[i] = isInput[i] ? nIn++ : nOut++;
        continue;
      }
      if (lilv_port_is_a(plugin, port, atom)) {
        // An atom input becomes the port that receives the transport; when there are several, the
        // last one is used.
        if (isInput[i]) eventsPort = i;
        continue;
      }
      controls[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
      if (!isInput[i]) {
        LilvNodes* d = lilv_port_get_value(plugin, port, designation);
        // A control output is only kept as the latency port when its first designation is
        // lv2:latency.
        if (d && lilv_node_equals(lilv_nodes_get_first(d), latency)) latencyPort = i;
        lilv_nodes_free(d);
        continue;
      }
      if (!lilv_port_is_a(plugin, port, control)) continue;
      Param p;
      p.port = i;
      // The port's symbol node is used without freeing; its name goes through NodeText, which
      // frees it.
      p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      p.name = NodeText(lilv_port_get_name(plugin, port));
      p.min = std::isnan(mins[i]) ? 0.0 : mins[i];
      p.max = std::isnan(maxs[i]) ? 1.0 : maxs[i];
      p.def = controls[i];
      // Toggled ports count as integer, so their values round to 0 or 1.
      p.integer = lilv_port_has_property(plugin, port, integer) || lilv_port_has_property(plugin, port, toggled);
      p.enumeration = lilv_port_has_property(plugin, port, enumeration);
      if (lilv_port_has_property(plugin, port, toggled)) p.points = {{0.0f, "off"}, {1.0f, "on"}};
      if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
        LILV_FOREACH(scale_points, it, points) {
          const LilvScalePoint* sp = lilv_scale_points_get(points, it);
          p.points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                                lilv_node_as_string(lilv_scale_point_get_label(sp)));
        }
        lilv_scale_points_free(points);
      }
      if (LilvNodes* units = lilv_port_get_value(plugin, port, unitKey)) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        // The unit shown is the units:symbol of the port's first units:unit.
        LilvNode* symbol = lilv_world_get(world, unit, symbolKey, nullptr);
        if (symbol) p.unit = lilv_node_as_string(symbol);
        lilv_node_free(symbol);
        lilv_nodes_free(units);
      }
      params.push_back(std::move(p));
    }
    // Channel buffers get their size in Prepare.
    inputs.assign(static_cast<size_t>(nIn), {});
    outputs.assign(static_cast<size_t>(nOut), {});
  }

  void FindPresets() {
    Node presetClass(lilv_new_uri(world, LV2_PRESETS__Preset));
    Node label(lilv_new_uri(world, LILV_NS_RDFS "label"));
    LilvNodes* related = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, it, related) {
      const LilvNode* preset = lilv_nodes_get(related, it);
      // Each preset's own data is loaded so its label can be read here and its state later in
      // SelectProgram.
      lilv_world_load_resource(world, preset);
      LilvNode* name = lilv_world_get(world, preset, label, nullptr);
      // A preset without an rdfs:label is named by its URI.
      presets.emplace_back(lilv_node_as_uri(preset), name ? lilv_node_as_string(name) : lilv_node_as_uri(preset));
      lilv_node_free(name);
    }
    lilv_nodes_free(related);
    // Sorting the (URI, label) pairs orders the programs by URI.
    std::sort(presets.begin(), presets.end());
  }

  static void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
    auto* self = static_cast<Lv2Instance*>(user);
    // Only float-sized values are taken, and only for control input ports whose symbol matches;
    // all others are ignored.
    if (size != sizeof(float)) return;
    for (const Param& p : self->params) {
      if (p.symbol == symbol) std::memcpy(&self->controls[p.port], value, sizeof(float));
    }
  }

  void ClearEvents() {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(forgeBuffer.data());
    seq->atom.type = Map(LV2_ATOM__Sequence);
    // A sequence body with no events: just its unit and pad fields.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
  }

  // The transport as a time:Position at the start of the block.
  void ForgePosition() {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urids.map);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(forgeBuffer.data()),
                              forgeBuffer.size() * sizeof(uint64_t));
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&forge, &seq, 0);
    // The single event is at frame 0, the start of the block.
    lv2_atom_forge_frame_time(&forge, 0);
    TimePosition p;
    p.frame = static_cast<int64_t>(position);
    p.speed = playing ? 1.0f : 0.0f;
    if (tempo > 0.0) {
      // Assumes 4/4. At 48000 Hz, 120 bpm and position 96000, beats = 2 s * 2 = 4, so bar 1, beat
      // 0.
      const double beats = position / rate * tempo / 60.0;
      p.beatsPerMinute = static_cast<float>(tempo);
      p.beatsPerBar = 4.0f;
      p.beatUnit = 4;
      p.bar = static_cast<int64_t>(beats / 4.0);
      p.barBeat = static_cast<float>(std::fmod(beats, 4.0));
    }
    ForgeTimePosition(forge, timeUrids, p);
    lv2_atom_forge_pop(&forge, &seq);
  }

  void RunBlock(int frames) {
    if (!instance) throw InstanceError("the plug-in was not prepared");
    // The position is sent only after it changed and only when the plug-in has an atom input;
    // otherwise the buffer keeps the empty sequence.
    if (positionDirty && eventsPort != UINT32_MAX) ForgePosition();
    positionDirty = false;
    lilv_instance_run(instance, static_cast<uint32_t>(frames));
    // The events are cleared after the run so they reach only this block. Later blocks rely on the
    // plug-in advancing its own position until a setter marks it dirty again.
    ClearEvents();
    // Keeps the host's position counted in samples, so the next forged position follows on.
    position += frames;
  }

  LilvWorld* world;
  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;
  bool active = false;
  std::vector<Param> params;
  std::vector<std::pair<std::string, std::string>> presets;  // URI, label
  std::vector<float> controls;                               // every port's value; audio and atom ports unused
  // Per port, the index into inputs or outputs, or -1 for ports that are not audio.
  std::vector<int> audioIndex;
  std::vector<bool> isInput;
  std::vector<std::vector<float>> inputs, outputs;
  // UINT32_MAX means no atom input; the same holds for latencyPort and a missing latency output.
  uint32_t eventsPort = UINT32_MAX;
  uint32_t latencyPort = UINT32_MAX;
  std::vector<uint64_t> forgeBuffer;
  UridMap urids;
  TimeUrids timeUrids{urids};
  int32_t blockOption = 0;
  LV2_Options_Option options[2]{};
  LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
  int maxBlock = 512;
  // The rate from Prepare, used to turn the position into beats.
  double rate = 44100.0;
  double tempo = 0.0;
  bool playing = false;
  double position = 0.0;
  bool positionDirty = true;
};

}  // namespace

std::unique_ptr<DescribedInstance> LoadLv2Instance(const std::string& path) {
  return std::make_unique<Lv2Instance>(path);
}

}  // namespace ovra::hosts
