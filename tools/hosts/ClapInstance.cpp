// The host kit's CLAP plug-ins: Instance over ClapHost.
#include <cmath>
#include <memory>

#include "ClapHost.h"
#include "Instance.h"
#include "platform/HeadPoseExtension.h"

namespace ovra::hosts {

namespace {

// Wraps one ClapHost. The constructor creates the plug-in and caches its name, vendor, parameter
// infos and presets. Parameter writes all pass through Set, which either queues a change for the
// next processed block or flushes it at once.
class ClapInstance final : public DescribedInstance {
 public:
  // The function-try-block turns any ClapHostError, whether from constructing the host, from
  // Create or from reading parameters, into an InstanceError, so callers catch one error type.
  // Only a failed preset discovery is swallowed, by the inner try.
  explicit ClapInstance(const std::string& path) try : host(path) {
    host.Create();
    // Only the factory's descriptor at index 0 is used. A missing descriptor, or a null name or
    // vendor in it, leaves that string empty.
    const clap::PluginDescriptor* d = host.Factory()->getPluginDescriptor(host.Factory(), 0);
    name = d && d->name ? d->name : "";
    vendor = d && d->vendor ? d->vendor : "";
    // Parameter infos are read once, here. An index into params is the Instance's parameter index,
    // and each entry's id is what the host calls take.
    for (uint32_t i = 0; i < host.ParamCount(); ++i) params.push_back(host.ParamInfo(i));
    try {
      presets = host.Discover().presets;
    } catch (const ClapHostError&) {
      // A module without a preset-discovery factory has no programs.
    }
  } catch (const ClapHostError& e) {
    throw InstanceError(e.what());
  }

  std::string Format() const override { return "clap"; }
  std::string Name() override { return name; }
  std::string Vendor() override { return vendor; }

  int NumParameters() override { return static_cast<int>(params.size()); }
  std::string ParameterName(int index) override { return Valid(index) ? params[Idx(index)].name : ""; }
  // CLAP tells no unit apart from the value text.
  std::string ParameterUnit(int) override { return ""; }
  std::string ParameterDisplay(int index) override {
    return Valid(index) ? host.ValueToText(params[Idx(index)].id, host.ParamValue(params[Idx(index)].id)) : "";
  }
  double GetNormalized(int index) override {
    if (!Valid(index)) return 0.0;
    const clap::ParamInfo& p = params[Idx(index)];
    const double span = p.maxValue - p.minValue;
    // Maps the plain value linearly into 0 ... 1. For example, with min -12, max 12 and value 6
    // the result is (6 + 12) / 24 = 0.75. An empty or inverted range gives 0.
    return span > 0.0 ? (host.ParamValue(p.id) - p.minValue) / span : 0.0;
  }
  void SetNormalized(int index, double value) override {
    if (!Valid(index)) return;
    const clap::ParamInfo& p = params[Idx(index)];
    // The inverse of GetNormalized, with no clamping. Value 0.5 with min 20 and max 20000 sets 20
    // + 0.5 * 19980 = 10010.
    Set(p.id, p.minValue + value * (p.maxValue - p.minValue));
  }
  bool SetFromText(int index, const std::string& text) override {
    if (!Valid(index)) return false;
    double value = 0.0;
    // The plug-in parses the text itself; when it cannot, nothing is set and the call answers
    // false.
    if (!host.TextToValue(params[Idx(index)].id, text, value)) return false;
    Set(params[Idx(index)].id, value);
    return true;
  }
  ParameterDescription DescribeParameter(int index) override {
    ParameterDescription d;
    if (!Valid(index)) return d;
    const clap::ParamInfo& p = params[Idx(index)];
    d.name = p.name;
    d.min = p.minValue;
    d.max = p.maxValue;
    d.defaultValue = p.defaultValue;
    // Stepped parameters report a step of 1; all others keep NaN.
    if (p.flags & clap::kParamIsStepped) d.step = 1.0;
    // Enum parameters get one text per whole value from min to max, for example four texts for 0,
    // 1, 2 and 3. The range limit keeps this loop under about a thousand calls into the plug-in.
    if ((p.flags & clap::kParamIsEnum) && p.maxValue - p.minValue < 1024) {
      for (double v = p.minValue; v <= p.maxValue; v += 1.0) d.menuTexts.push_back(host.ValueToText(p.id, v));
    }
    return d;
  }

  int NumPrograms() override { return static_cast<int>(presets.size()); }
  std::string ProgramName(int index) override {
    return index >= 0 && index < NumPrograms() ? presets[static_cast<size_t>(index)].name : "";
  }
  void SelectProgram(int index) override {
    if (index < 0 || index >= NumPrograms()) return;
    // The preset is loaded by the load key found at discovery, from the plug-in's own location,
    // with no file path.
    host.LoadPreset(clap::kPresetLocationPlugin, nullptr, presets[static_cast<size_t>(index)].loadKey.c_str());
  }

  void Prepare(double sampleRate, int maxBlockFrames) override {
    // An active plug-in is deactivated first, so Prepare can be called again with another rate or
    // block size.
    if (host.IsActive()) host.Deactivate();
    // The plug-in is activated for blocks of 1 up to maxBlockFrames frames.
    if (!host.Activate(sampleRate, 1, static_cast<uint32_t>(maxBlockFrames))) {
      throw InstanceError("the plug-in refused to activate");
    }
    // No deadline here: a plug-in may take every change at once, as it
    // comes, however much work that is.
    if (const auto* render = host.Extension<clap::PluginRender>(clap::kExtRender)) {
      render->set(host.Plugin(), clap::kRenderOffline);
    }
  }
  void Start() override {
    if (!host.StartProcessing()) throw InstanceError("the plug-in refused to start processing");
  }
  void Stop() override { host.StopProcessing(); }
  int LatencySamples() override {
    const auto* latency = host.Extension<clap::PluginLatency>(clap::kExtLatency);
    // A plug-in without the latency extension reports 0.
    return latency ? static_cast<int>(latency->get(host.Plugin())) : 0;
  }
  int64_t TailSamples() override {
    const auto* tail = host.Extension<clap::PluginTail>(clap::kExtTail);
    if (!tail) return 0;
    const uint32_t samples = tail->get(host.Plugin());
    if (samples >= 0x7fffffffu) return kTailInfinite;  // the format's "rings indefinitely"
    return samples;
  }

  // Both precisions are always offered, through the host's float and double paths.
  bool CanProcessDouble() override { return true; }
  void Process(float** inputs, float** outputs, int frames) override {
    // Each block carries every change queued by Set since the previous block, on 2 channels.
    host.Process(inputs, outputs, 2, static_cast<uint32_t>(frames), TakeChanges());
  }
  void Process(double** inputs, double** outputs, int frames) override {
    host.ProcessDouble(inputs, outputs, 2, static_cast<uint32_t>(frames), TakeChanges());
  }

  bool SetHeadPose(float yaw, float pitch, float roll) override {
    const auto* pose = host.Extension<ovra::ClapHeadPose>(ovra::kHeadPoseExtensionId);
    // False both when the plug-in lacks the head-pose extension and when its setPose refuses the
    // pose.
    return pose && pose->setPose(host.Plugin(), yaw, pitch, roll);
  }

  void SetTempo(double bpm) override { host.SetTempo(bpm); }
  void SetPlaying(bool playing) override { host.SetPlaying(playing); }
  void SetSamplePosition(double samples) override { host.SetSamplePosition(samples); }

  std::vector<uint8_t> SaveState() override { return host.SaveState(); }
  bool LoadState(const std::vector<uint8_t>& bytes) override { return host.LoadState(bytes); }

  // An editor exists only when the GUI extension supports embedding (not floating) with this
  // platform's window API.
  bool HasEditor() override { return Gui() && Gui()->isApiSupported(host.Plugin(), Api(), false); }
  bool EditorSize(int& width, int& height) override {
    if (!HasEditor()) return false;
    // The GUI is created at most once. EditorSize may create it before OpenEditor so the size is
    // known, and editorMade stops later calls from creating it again.
    const bool made = editorMade || Gui()->create(host.Plugin(), Api(), false);
    editorMade = made;
    uint32_t w = 0;
    uint32_t h = 0;
    if (!made || !Gui()->getSize(host.Plugin(), &w, &h)) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
  }
  bool OpenEditor(void* parentWindow) override {
    if (!HasEditor()) return false;
    if (!editorMade) editorMade = Gui()->create(host.Plugin(), Api(), false);
    if (!editorMade) return false;
    clap::Window window{};
    window.api = Api();
#ifdef _WIN32
    window.win32 = parentWindow;
#else
    // On X11 the parent pointer carries the Window id as an integer.
    window.x11 = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parentWindow));
#endif
    // If setParent fails, show is never called and the open answers false.
    return Gui()->setParent(host.Plugin(), &window) && Gui()->show(host.Plugin());
  }
  // The host's main loop: the plug-in's main-thread requests, timers and watches.
  void IdleEditor() override {
    host.Idle();
    host.FireFds();
    host.FireTimers();
  }
  void CloseEditor() override {
    // Destroys only a created GUI; clearing editorMade lets the next open create it anew.
    if (editorMade) Gui()->destroy(host.Plugin());
    editorMade = false;
  }
  void SetEditorResizeHandler(std::function<bool(int, int)> handler) override {
    // An empty handler removes the host's handler, so resize requests are refused.
    if (!handler) {
      host.SetResizeHandler(nullptr);
      return;
    }
    // The wrapper copies the handler and converts the plug-in's unsigned sizes to int.
    host.SetResizeHandler([handler](uint32_t w, uint32_t h) { return handler(int(w), int(h)); });
  }

 private:
  bool Valid(int index) const { return index >= 0 && index < static_cast<int>(params.size()); }
  static size_t Idx(int index) { return static_cast<size_t>(index); }
  static const char* Api() {
#ifdef _WIN32
    return clap::kWindowApiWin32;
#else
    return clap::kWindowApiX11;
#endif
  }
  const clap::PluginGui* Gui() const { return host.Extension<clap::PluginGui>(clap::kExtGui); }
  // Parameter changes: through flush while idle, inside the next block while
  // processing (at its first frame).
  void Set(clap::Id id, double value) {
    // While processing, a change waits for the next block at frame offset 0; otherwise it is
    // flushed straight to the plug-in.
    if (host.IsProcessing()) {
      pending.push_back({0, id, value});
    } else {
      host.Flush({{0, id, value}});
    }
  }
  std::vector<ClapParamChange> TakeChanges() {
    std::vector<ClapParamChange> changes;
    // Swapping leaves pending empty, so each queued change reaches exactly one block.
    changes.swap(pending);
    return changes;
  }

  ClapHost host;
  std::string name;
  std::string vendor;
  std::vector<clap::ParamInfo> params;
  std::vector<ClapDiscoveredPreset> presets;
  std::vector<ClapParamChange> pending;
  // True from a successful gui create until CloseEditor.
  bool editorMade = false;
};

}  // namespace

std::unique_ptr<DescribedInstance> LoadClapInstance(const std::string& path) {
  return std::make_unique<ClapInstance>(path);
}

}  // namespace ovra::hosts
