// The host kit's VST 2.4 plug-ins: Instance over VstHost.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Instance.h"
#include "VstHost.h"
#include "platform/HeadPoseExtension.h"

namespace ovra::hosts {

namespace {

// A display text that is a plain number ("-6", "0.50"); false for menu texts.
bool ParseNumber(const std::string& text, double& value, int& decimals) {
  // Leading spaces are skipped, and empty or all-space text is no number. Trailing spaces are
  // allowed, but anything else after the number (such as "dB") makes it a menu text. "inf" parses
  // but is refused as not finite.
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return false;
  const char* start = text.c_str() + begin;
  char* end = nullptr;
  value = std::strtod(start, &end);
  if (end == start || !std::isfinite(value)) return false;
  while (*end == ' ') ++end;
  if (*end) return false;
  // Counts the digits after the dot: "0.50" gives 2, "1.250" gives 3 and "-6" gives 0.
  const char* dot = std::strchr(start, '.');
  decimals = dot ? static_cast<int>(std::strspn(dot + 1, "0123456789")) : 0;
  return true;
}

class Vst2Instance final : public DescribedInstance {
 public:
  // The function-try-block turns a VstHostError thrown while the host loads into the kit's
  // InstanceError. Defaults are read before anything can change a parameter.
  explicit Vst2Instance(const std::string& path) try : host(path) {
    // What a fresh instance holds is each parameter's default.
    defaults.resize(static_cast<size_t>(host.NumParams()));
    for (int i = 0; i < host.NumParams(); ++i) defaults[static_cast<size_t>(i)] = host.GetParameter(i);
  } catch (const VstHostError& e) {
    throw InstanceError(e.what());
  }

  std::string Format() const override { return "vst2"; }
  std::string Name() override { return host.EffectName(); }
  std::string Vendor() override { return host.VendorName(); }

  int NumParameters() override { return host.NumParams(); }
  std::string ParameterName(int index) override { return host.ParamName(index); }
  std::string ParameterUnit(int index) override { return host.ParamLabel(index); }
  std::string ParameterDisplay(int index) override { return host.ParamDisplay(index); }
  double GetNormalized(int index) override { return host.GetParameter(index); }
  void SetNormalized(int index, double value) override { host.SetParameter(index, static_cast<float>(value)); }
  bool SetFromText(int index, const std::string& text) override { return host.SetParameterText(index, text); }

  // VST 2.4 tells only names, units and display texts: the range is read from
  // the texts at the ends, the step from the decimals shown, and a parameter
  // whose ends are no numbers is a menu whose entries are found from where
  // the host's value snaps.
  ParameterDescription DescribeParameter(int index) override {
    ParameterDescription d;
    d.name = host.ParamName(index);
    d.unit = host.ParamLabel(index);
    // Probing moves the parameter, so its current value is saved here and put back at the end.
    const float saved = host.GetParameter(index);
    auto textAt = [&](float x) {
      host.SetParameter(index, x);
      return host.ParamDisplay(index);
    };
    // An index beyond the recorded defaults falls back to the current value.
    const float byDefault = index < static_cast<int>(defaults.size()) ? defaults[static_cast<size_t>(index)] : saved;
    double lo = 0, hi = 0, def = 0;
    int loDecimals = 0, hiDecimals = 0, defDecimals = 0;
    if (ParseNumber(textAt(0.0f), lo, loDecimals) && ParseNumber(textAt(1.0f), hi, hiDecimals) &&
        ParseNumber(textAt(byDefault), def, defDecimals)) {
      d.min = lo;
      d.max = hi;
      d.defaultValue = def;
      // The finest precision shown at either end or at the default sets the step. For example,
      // "-60.0", "0.0" and "-6.00" give 10^-2 = 0.01.
      d.step = std::pow(10.0, -std::max({loDecimals, hiDecimals, defDecimals}));
    } else {
      // A menu: the host's value snaps to the nearest entry, so the smallest
      // value that leaves the first entry lies half an entry above 0.
      float low = 0.0f, high = 1.0f;
      // Twenty-four halvings find the smallest value whose read-back is above 0, which is the
      // boundary between the first and second entries. For five entries snapping to 0, 0.25, 0.5,
      // 0.75 and 1, that boundary is 0.125, and lround(0.5 / 0.125) + 1 = 5.
      for (int k = 0; k < 24; ++k) {
        const float mid = 0.5f * (low + high);
        host.SetParameter(index, mid);
        (host.GetParameter(index) > 0.0f ? high : low) = mid;
      }
      const long entries = std::lround(0.5 / static_cast<double>(high)) + 1;
      // A count outside 2..1024 leaves the description with only its name and unit.
      if (entries >= 2 && entries <= 1024) {
        for (long k = 0; k < entries; ++k) {
          // Entry k is read at k / (entries - 1). With five entries, that is 0, 0.25, 0.5, 0.75
          // and 1.
          d.menuTexts.push_back(textAt(static_cast<float>(static_cast<double>(k) / static_cast<double>(entries - 1))));
        }
        host.SetParameter(index, byDefault);
        d.min = 0;
        d.max = static_cast<double>(entries - 1);
        d.step = 1;
        // The snapped default scaled by the last index gives an entry number. For example, 0.5
        // with max 4 gives entry 2.
        d.defaultValue = std::round(static_cast<double>(host.GetParameter(index)) * d.max);
      }
    }
    host.SetParameter(index, saved);
    return d;
  }

  int NumPrograms() override { return host.NumPrograms(); }
  std::string ProgramName(int index) override { return host.ProgramName(index); }
  void SelectProgram(int index) override { host.Dispatch(vst::effSetProgram, 0, index); }
  bool SetHeadPose(float yaw, float pitch, float roll) override {
    float pose[3] = {yaw, pitch, roll};
    // Sends yaw, pitch and roll as three floats. The call counts as handled only when the plug-in
    // answers 1.
    return host.Dispatch(vst::effVendorSpecific, kHeadPoseVendorIndex, 0, pose) == 1;
  }

  void Prepare(double sampleRate, int maxBlockFrames) override {
    // The effect is opened only on the first Prepare; later calls only pass on the new rate and
    // block size.
    if (!opened) host.Open();
    opened = true;
    host.SetSampleRate(sampleRate);
    host.SetBlockSize(maxBlockFrames);
  }
  void Start() override { host.Resume(); }
  void Stop() override { host.Suspend(); }
  // A negative initialDelay reads as no latency.
  int LatencySamples() override { return std::max(0, host.Effect().initialDelay); }
  int64_t TailSamples() override {
    const intptr_t tail = host.Dispatch(vst::effGetTailSize);
    if (tail >= 0x7fffffff) return kTailInfinite;  // the format's "rings indefinitely"
    // Any non-positive answer reads as no tail.
    return tail > 0 ? static_cast<int64_t>(tail) : 0;
  }

  bool CanProcessDouble() override { return host.CanDouble(); }
  void Process(float** inputs, float** outputs, int frames) override { host.ProcessFloat(inputs, outputs, frames); }
  void Process(double** inputs, double** outputs, int frames) override { host.ProcessDouble(inputs, outputs, frames); }

  void SetTempo(double bpm) override { host.SetTempo(bpm); }
  void SetPlaying(bool playing) override { host.SetPlaying(playing); }
  void SetSamplePosition(double samples) override { host.SetSamplePosition(samples); }

  std::vector<uint8_t> SaveState() override { return host.GetChunk(false); }
  bool LoadState(const std::vector<uint8_t>& bytes) override { return host.SetChunk(bytes, false); }

  bool HasEditor() override { return host.HasEditor(); }
  bool EditorSize(int& width, int& height) override { return host.EditorSize(width, height); }
  bool OpenEditor(void* parentWindow) override {
    host.Dispatch(vst::effEditOpen, 0, 0, parentWindow);
    // Reports success whatever the plug-in's answer to effEditOpen is.
    return true;
  }
  void IdleEditor() override { host.Dispatch(vst::effEditIdle); }
  void CloseEditor() override { host.Dispatch(vst::effEditClose); }
  void SetEditorResizeHandler(std::function<bool(int, int)> handler) override {
    host.SetSizeWindowHandler(std::move(handler));
  }

 private:
  VstHost host;
  bool opened = false;
  std::vector<float> defaults;
};

}  // namespace

std::unique_ptr<DescribedInstance> LoadVst2Instance(const std::string& path) {
  // Construction throws InstanceError when the module cannot be hosted.
  return std::make_unique<Vst2Instance>(path);
}

}  // namespace ovra::hosts
