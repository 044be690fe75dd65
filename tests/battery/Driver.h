#pragma once
// The battery's view of a plug-in format: load a module, make instances and
// drive them the way a host of that format does. An instance is the host
// kit's, with the hostile host's additions; every case is written against
// this interface only, so a new format needs a new driver and nothing else
// (see README.md).
//
// Threads: an instance is driven from the thread that made it, except where a
// case deliberately calls from a second thread (parameters, programs, state),
// which the formats allow.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Instance.h"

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

// The kit's instance (tools/hosts/Instance.h) with what only a hostile host
// asks of it: state by scope and read where the bytes lie, the plug-in's own
// state properties, and any time answer at all.
class Instance : public hosts::Instance {
 public:
  // Main thread: saved state by scope.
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
std::unique_ptr<Driver> MakeVst2Driver();          // Vst2Driver.cpp
std::unique_ptr<Driver> MakeClapDriver();          // ClapDriver.cpp
std::unique_ptr<Driver> MakeVst3Driver();          // Vst3Driver.cpp
std::unique_ptr<Driver> MakeLv2Driver(bool bare);  // Lv2Driver.cpp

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
