// The host kit's VST3 plug-ins: Instance over Vst3Host. The render
// is offline (the plug-in may take every change at once); parameter changes
// reach the processor at the first frame of the next block.
#include <memory>

#include "Instance.h"
#include "Vst3Host.h"

namespace ovra::hosts {

namespace {

// Wraps one Vst3Host behind DescribedInstance; every parameter index is a position in the filtered
// params list, which P() maps to the plug-in's own id.
class Vst3Instance final : public DescribedInstance {
 public:
  // The function-try-block turns any Vst3HostError from creating the host or reading its classes
  // and parameters into InstanceError, so callers only ever see the Instance error type.
  explicit Vst3Instance(const std::string& path) try : host(path) {
    host.Create();
    for (const Vst3ClassInfo& c : host.Classes()) {
      // Only the first class in the audio-effect category gives the name and vendor; if no class
      // matches, both stay empty.
      if (c.category == vst3::kAudioEffectClass) {
        name = c.name;
        // A class with an empty vendor falls back to the factory's vendor.
        vendor = c.vendor.empty() ? host.FactoryVendor() : c.vendor;
        break;
      }
    }
    // The host lists the plug-in's own parameters; bypass and program change
    // are the host's business.
    const int n = host.NumParams();
    for (int i = 0; i < n; ++i) {
      const Vst3ParamInfo p = host.ParamInfo(i);
      // Bypass and program-change parameters are skipped, so caller indices close the gap: with
      // gain, bypass and mix, index 1 is mix.
      if (p.flags & (vst3::kParamIsBypass | vst3::kParamIsProgramChange)) continue;
      params.push_back(p);
    }
  } catch (const Vst3HostError& e) {
    throw InstanceError(e.what());
  }

  std::string Format() const override { return "vst3"; }
  std::string Name() override { return name; }
  std::string Vendor() override { return vendor; }

  int NumParameters() override { return static_cast<int>(params.size()); }
  std::string ParameterName(int index) override { return Valid(index) ? P(index).title : ""; }
  std::string ParameterUnit(int index) override { return Valid(index) ? P(index).units : ""; }
  std::string ParameterDisplay(int index) override {
    // The text is the plug-in's own formatting of the current normalized value.
    return Valid(index) ? host.ValueText(P(index).id, host.GetNormalized(P(index).id)) : "";
  }
  // An out-of-range index reads as 0.0, and a set with one is ignored, so it never reaches the
  // host.
  double GetNormalized(int index) override { return Valid(index) ? host.GetNormalized(P(index).id) : 0.0; }
  void SetNormalized(int index, double value) override {
    if (Valid(index)) host.SetParameter(P(index).id, value);
  }
  bool SetFromText(int index, const std::string& text) override {
    double x = 0.0;
    // The plug-in parses the text into a normalized value; if it refuses the text, the parameter
    // is left unchanged and false is returned.
    if (!Valid(index) || !host.TextToValue(P(index).id, text, x)) return false;
    host.SetParameter(P(index).id, x);
    return true;
  }
  ParameterDescription DescribeParameter(int index) override {
    ParameterDescription d;
    if (!Valid(index)) return d;
    const Vst3ParamInfo& p = P(index);
    d.name = p.title;
    d.unit = p.units;
    // Minimum, maximum and default are the plain values at normalized 0, normalized 1 and the
    // default.
    d.min = host.ToPlain(p.id, 0.0);
    d.max = host.ToPlain(p.id, 1.0);
    d.defaultValue = host.ToPlain(p.id, p.defaultNormalized);
    if (p.stepCount > 0) {
      // For example, a plain range of 0 to 10 with stepCount 4 gives a step of 2.5.
      d.step = (d.max - d.min) / p.stepCount;
      // A list gets stepCount+1 menu texts, so stepCount 2 asks for texts at 0, 0.5 and 1; a list
      // of 1024 steps or more gets no texts at all.
      if ((p.flags & vst3::kParamIsList) && p.stepCount < 1024) {
        for (int s = 0; s <= p.stepCount; ++s)
          d.menuTexts.push_back(host.ValueText(p.id, static_cast<double>(s) / p.stepCount));
      }
    }
    return d;
  }

  int NumPrograms() override { return host.NumPrograms(); }
  std::string ProgramName(int index) override { return host.ProgramName(index); }
  void SelectProgram(int index) override { host.SelectProgram(index); }

  void Prepare(double sampleRate, int maxBlockFrames) override {
    // Preparing again first stops and deactivates a plug-in that is active, so the new set-up is
    // applied while it is inactive.
    if (active) {
      host.StartProcessing(false);
      host.Activate(false);
      active = false;
    }
    // A refused set-up or activation throws while active is false, so a later Prepare does not try
    // to deactivate.
    if (!host.Setup(sampleRate, maxBlockFrames, host.CanProcess64(), true)) {
      throw InstanceError("the plug-in refused the processing set-up");
    }
    if (!host.Activate(true)) throw InstanceError("the plug-in refused to activate");
    active = true;
  }
  void Start() override {
    if (!host.StartProcessing(true)) throw InstanceError("the plug-in refused to start processing");
  }
  void Stop() override { host.StartProcessing(false); }
  int LatencySamples() override { return static_cast<int>(host.LatencySamples()); }
  int64_t TailSamples() override {
    const uint32_t tail = host.TailSamples();
    // The host's infinite-tail marker becomes kTailInfinite; any other tail is widened to int64_t.
    return tail == vst3::kInfiniteTail ? kTailInfinite : static_cast<int64_t>(tail);
  }

  bool CanProcessDouble() override { return host.CanProcess64(); }
  void Process(float** inputs, float** outputs, int frames) override { host.Process(inputs, outputs, frames); }
  void Process(double** inputs, double** outputs, int frames) override { host.Process(inputs, outputs, frames); }

  void SetTempo(double bpm) override { host.SetTempo(bpm); }
  void SetPlaying(bool playing) override { host.SetPlaying(playing); }
  // The cast truncates a fractional position toward zero, so 10.9 becomes 10.
  void SetSamplePosition(double samples) override { host.SetSamplePosition(static_cast<int64_t>(samples)); }

  std::vector<uint8_t> SaveState() override { return host.SaveState(); }
  bool LoadState(const std::vector<uint8_t>& bytes) override { return host.LoadState(bytes); }

  // The editor is not offered through this host (Instance's answers).

 private:
  // Every index-taking parameter call is guarded by Valid, so P never reads outside params.
  bool Valid(int index) const { return index >= 0 && index < static_cast<int>(params.size()); }
  const Vst3ParamInfo& P(int index) const { return params[static_cast<size_t>(index)]; }

  Vst3Host host;
  std::string name;
  std::string vendor;
  std::vector<Vst3ParamInfo> params;
  bool active = false;
};

}  // namespace

std::unique_ptr<DescribedInstance> LoadVst3Instance(const std::string& path) {
  return std::make_unique<Vst3Instance>(path);
}

}  // namespace ovra::hosts
