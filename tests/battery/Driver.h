#pragma once
// The battery's view of a plug-in format: load a module, make instances and
// drive them the way a host of that format does. Every case is written
// against this interface only, so a new format needs a new driver and nothing
// else (see README.md).
//
// Threads: an instance is driven from the thread that made it, except where a
// case deliberately calls from a second thread (parameters, programs, state),
// which the formats allow.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovra::battery {

// What the host answers when the plug-in asks for transport and tempo. The
// driver advances samplePos by the frames of every process call.
struct TimeAnswer {
  bool available = true;   // false: the host has no time information at all
  bool tempoValid = true;  // false: time information without a tempo
  double tempo = 120.0;
  bool playing = true;
  double samplePos = 0.0;
};

enum class StateScope { Program, Bank };

class Instance {
 public:
  virtual ~Instance() = default;

  // Suspended: the rate and the largest block the host will send.
  virtual void Configure(double sampleRate, int maxBlock) = 0;
  virtual void Activate(bool on) = 0;
  virtual int InputChannels() const = 0;
  virtual int OutputChannels() const = 0;
  // Audio thread: every channel pointer valid, any frame count.
  virtual void ProcessFloat(float** inputs, float** outputs, int frames) = 0;
  virtual bool CanProcessDouble() const = 0;
  virtual void ProcessDouble(double** inputs, double** outputs, int frames) = 0;
  // Latency the plug-in reports, in samples.
  virtual int Latency() = 0;
  // Tail length the plug-in reports, in samples (0: none announced; below 0:
  // the format has no way to announce one).
  virtual int64_t TailSamples() = 0;

  // Any thread: parameters by index with normalised values. Values outside
  // 0 ... 1 and NaN are passed on exactly as given.
  virtual int ParamCount() = 0;
  virtual std::string ParamName(int idx) = 0;
  virtual void SetParam(int idx, double normalized) = 0;
  virtual double GetParam(int idx) = 0;

  // Main thread: programs and saved state.
  virtual int ProgramCount() = 0;
  virtual void SelectProgram(int idx) = 0;
  virtual int CurrentProgram() = 0;
  virtual std::vector<uint8_t> GetState(StateScope scope) = 0;
  // The bytes are read where they are: a case may place them against an
  // unreadable page.
  virtual bool SetState(const void* data, size_t size, StateScope scope) = 0;
  // False where the host, not the plug-in, reads the saved bytes (an LV2
  // plug-in whose state is its control ports): damaged ones test nothing of it.
  virtual bool PluginReadsState() { return true; }
  // Main thread: settings of the plug-in's own beside its parameters, handed
  // over through the format's state property `key` as a chunk of bytes;
  // false where the format keeps no such property (then they travel in the
  // state bytes, behind the parameters).
  virtual bool SetStateProperty(const std::string& key, const std::vector<uint8_t>& bytes) {
    (void)key, (void)bytes;
    return false;
  }

  // UI thread: the editor in a host window (an X11 Window id on Linux).
  virtual bool HasEditor() = 0;
  virtual bool EditorSize(int& width, int& height) = 0;
  virtual bool OpenEditor(unsigned long parentWindow) = 0;
  virtual void IdleEditor() = 0;
  virtual void CloseEditor() = 0;

  // What the host reports about transport; cases change it between calls.
  TimeAnswer& Time() { return time; }

 protected:
  TimeAnswer time;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const char* Format() const = 0;
  // Before Load: which plug-in of a module that holds several (for LV2 its
  // URI). False with a reason when the format has one plug-in per module.
  virtual bool ChoosePlugin(const std::string& id, std::string& error) {
    error = std::string("a ") + Format() + " module holds one plug-in: --plugin " + id + " does not apply";
    return false;
  }
  // Loads the module; false with a readable reason when it cannot.
  virtual bool Load(const std::string& path, std::string& error) = 0;
  // One instance, opened; null with a reason when the plug-in refuses.
  virtual std::unique_ptr<Instance> Instantiate(std::string& error) = 0;
};

// The formats the battery knows (Drivers.cpp): "vst2", "clap", "vst3", "lv2" and
// "lv2-bare" (an LV2 host that passes no features at all); null for others.
std::unique_ptr<Driver> MakeDriver(const std::string& format);
std::vector<std::string> KnownFormats();
std::unique_ptr<Driver> MakeVst2Driver();            // Vst2Driver.cpp
std::unique_ptr<Driver> MakeClapDriver();            // ClapDriver.cpp
std::unique_ptr<Driver> MakeVst3Driver();            // Vst3Driver.cpp
std::unique_ptr<Driver> MakeLv2Driver(bool bare);    // Lv2Driver.cpp

// Waits inside the module: a driver marks each call into the module's audio
// entry point with a ModuleCall; blocking calls made under it are counted
// (WaitProbe.cpp). Not counted where a sanitizer owns those entry points.
struct ModuleCall {
  ModuleCall();
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
};
uint64_t ModuleWaits();
bool CountsWaits();

}  // namespace ovra::battery
