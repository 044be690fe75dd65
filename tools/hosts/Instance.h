#pragma once
// The host kit's one view of a loaded plug-in, whatever its format: one
// instance with its parameters, programs, latency and tail, block processing
// in single or double precision and its editor (Instance), and for the
// render tool also the transport it sees, its saved state and its
// descriptions (DescribedInstance). The battery's instances are Instances
// with a hostile host's additions; the render tool and its editor window use
// DescribedInstance, which each format (VST 2.4, CLAP, VST3, LV2) implements
// in its own file over that format's host, chosen by name in LoadInstance.

#include <functional>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovra::hosts {

// Loading or talking to a plug-in failed; the message is for the user.
class InstanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parameter as the host can learn it. Values are in the parameter's own
// units; a quantity the format does not tell is NaN. A menu parameter lists
// the texts of its values min, min + 1, ... in `menuTexts`.
struct ParameterDescription {
  std::string name;
  std::string unit;
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  double defaultValue = std::numeric_limits<double>::quiet_NaN();
  double step = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> menuTexts;
};

// What every host of ours does with a loaded plug-in, whatever its format:
// set it up, process blocks, set and read parameters by normalised value,
// choose programs, read latency and tail, and open its editor. The battery
// (tests/battery) drives its hostile cases through this and its own
// additions; DescribedInstance adds what the render tool needs.
//
// Threads: an instance is driven from the thread that made it; parameters
// and programs may also be set from a second thread, as the formats allow.
class Instance {
 public:
  // TailSamples() of a plug-in that rings until it is stopped.
  static constexpr int64_t kTailInfinite = std::numeric_limits<int64_t>::max();

  virtual ~Instance() = default;

  // "vst2", "lv2", "clap", "vst3": the format this instance was loaded through.
  virtual std::string Format() const = 0;

  // Set-up: Prepare while stopped (the rate and the largest block the host
  // will send), then Start before processing and Stop after it. Start and
  // Stop may alternate, and may come twice in a row.
  virtual void Prepare(double sampleRate, int maxBlockFrames) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The audio channels in and out; two unless the format says otherwise.
  virtual int InputChannels() const { return 2; }
  virtual int OutputChannels() const { return 2; }
  // Audio thread: every channel pointer valid, at most maxBlockFrames frames.
  virtual bool CanProcessDouble() = 0;
  virtual void Process(float** inputs, float** outputs, int frames) = 0;
  virtual void Process(double** inputs, double** outputs, int frames) = 0;
  // Samples by which the output lags the input, as reported after Start.
  virtual int LatencySamples() = 0;
  // How long the output rings after the input falls silent: samples, 0 when
  // the plug-in does not say, kTailInfinite when it rings indefinitely,
  // below 0 when the format has no way to say.
  virtual int64_t TailSamples() = 0;

  // Parameters by index 0 ... NumParameters() - 1, with normalised values;
  // values outside 0 ... 1 and NaN are passed on exactly as given.
  virtual int NumParameters() = 0;
  virtual std::string ParameterName(int index) = 0;
  virtual double GetNormalized(int index) = 0;
  virtual void SetNormalized(int index, double value) = 0;

  // Programs (built-in presets) by index.
  virtual int NumPrograms() = 0;
  virtual void SelectProgram(int index) = 0;

  // The editor, opened into a window of the host's (an X11 Window id or an
  // HWND) and idled by the host's UI loop. A format whose host offers none
  // keeps these answers: no editor.
  virtual bool HasEditor() { return false; }
  virtual bool EditorSize(int& width, int& height) {
    (void)width, (void)height;
    return false;
  }
  virtual bool OpenEditor(void* parentWindow) {
    (void)parentWindow;
    return false;
  }
  virtual void IdleEditor() {}
  virtual void CloseEditor() {}
};

// An instance that also describes itself and follows a transport, as the
// render tool and its editor window use it: names, units and display texts,
// parameter ranges and text entry, program names, tempo and position, its
// state as a whole, head poses and editor resizing.
class DescribedInstance : public Instance {
 public:
  virtual std::string Name() = 0;
  virtual std::string Vendor() = 0;

  virtual std::string ParameterUnit(int index) = 0;
  // The text the plug-in shows for the current value (without the unit).
  virtual std::string ParameterDisplay(int index) = 0;
  // Sets the parameter from a value in its own units or a display text;
  // false when the plug-in finds no meaning in the text.
  virtual bool SetFromText(int index, const std::string& text) = 0;
  // Range, default, step and menu texts, as far as the format tells them. May
  // change the parameter's value while it looks; call before processing.
  virtual ParameterDescription DescribeParameter(int index) = 0;

  virtual std::string ProgramName(int index) = 0;

  // Transport seen by the plug-in. A tempo of 0 reports no tempo at all; the
  // sample position advances with every processed block.
  virtual void SetTempo(double bpm) = 0;
  virtual void SetPlaying(bool playing) = 0;
  virtual void SetSamplePosition(double samples) = 0;

  // The plug-in's whole state as bytes, and back; LoadState is false when
  // the plug-in refuses the bytes.
  virtual std::vector<uint8_t> SaveState() = 0;
  virtual bool LoadState(const std::vector<uint8_t>& bytes) = 0;

  // A head pose in degrees (yaw > 0 left, pitch > 0 up, roll > 0 right),
  // applied from the next processed block: the plug-in's own head-pose
  // extension. False when the plug-in does not take head poses.
  virtual bool SetHeadPose(float yaw, float pitch, float roll) {
    (void)yaw, (void)pitch, (void)roll;
    return false;
  }

  // The editor asks for its window to be w x h (any thread); the handler
  // answers whether the window will follow. None set: refused.
  virtual void SetEditorResizeHandler(std::function<bool(int, int)> handler) { (void)handler; }
};

// Loads the module at `path` as a plug-in of `format` ("vst2", "clap", "vst3", "lv2") and creates an
// instance. Throws InstanceError with a readable message.
std::unique_ptr<DescribedInstance> LoadInstance(const std::string& format, const std::string& path);

// A VST 2.4 plug-in from its module file (Vst2Instance.cpp).
std::unique_ptr<DescribedInstance> LoadVst2Instance(const std::string& path);
// The CLAP format's plug-ins (ClapInstance.cpp).
std::unique_ptr<DescribedInstance> LoadClapInstance(const std::string& path);
// A VST3 plug-in from its bundle (or its module file) (Vst3Instance.cpp).
std::unique_ptr<DescribedInstance> LoadVst3Instance(const std::string& path);
#ifndef _WIN32
// An LV2 plug-in from its bundle directory (Lv2Instance.cpp, Linux only).
std::unique_ptr<DescribedInstance> LoadLv2Instance(const std::string& bundle);
#endif

// The formats LoadInstance knows, for messages and --help.
std::vector<std::string> InstanceFormats();

}  // namespace ovra::hosts
