#pragma once
// The VST3 layer: a plug-in factory with two classes over PluginBase, the
// processor (IComponent, IAudioProcessor, IProcessContextRequirements,
// IConnectionPoint) and the edit controller (IEditController, IUnitInfo,
// IConnectionPoint), whose editor view is an IPlugView with
// IPlugViewContentScaleSupport. Each class holds an instance of the plug-in of its own,
// as VST3 keeps processing and editing apart: the host carries every change
// between them (parameter changes into process, the processor's state into
// the controller's setComponentState). No exception leaves this layer.
//
// Threads (as the format assigns them):
//   main thread   factory calls, initialize/terminate, every IComponent call,
//                 setBusArrangements, setupProcessing, canProcessSampleSize,
//                 getLatencySamples, every controller and unit-info call,
//                 every view call, the run loop's timer and descriptor calls
//   audio thread  process, setProcessing (some hosts), getTailSamples
// The deferred part of parameter changes that reach the processor inside
// process runs on the module's DeferredChangeRunner thread: VST3 gives the
// processor no main-thread callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/PluginBase.h"
#include "formats/vst3/Vst3Abi.h"

namespace ovra {

// What the module tells of itself; the factory's classes are built from it.
struct Vst3Module {
  std::function<std::unique_ptr<PluginBase>(PluginHost* host)> make;
  PluginInfo info;  // name, vendor, version, unique id
  std::string url;
  std::string email;
  std::string subCategories;  // "Fx|Delay"
  // The category of built-in program k ("" for none), which the program
  // list tells hosts as the program's "MusicalCharacter" attribute.
  std::function<std::string(int program)> programCategory;
  vst3::Uid processorId{};
  vst3::Uid controllerId{};
};

// Parameter ids beyond the plug-in's own (whose ids are their indices).
constexpr vst3::ParamID kVst3BypassId = 0x7F000001u;
constexpr vst3::ParamID kVst3ProgramId = 0x7F000002u;
// The program list of the root unit.
constexpr vst3::ProgramListID kVst3ProgramListId = 1;

// The module's factory (kept for the module's life; hosts addRef/release it).
// `module` must outlive every instance.
vst3::IPluginFactory* Vst3Factory(const Vst3Module* module);

// The compatibility declaration for moduleinfo.json and IPluginCompatibility:
// the class ids as 32 hex digits (in the string form hosts compare).
std::string Vst3UidString(const vst3::Uid& id);

}  // namespace ovra
