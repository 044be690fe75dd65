#pragma once
// A small VST3 host, written against our own description of the interface
// (platform/vst3/Vst3Abi.h): it loads a bundle (or the module inside it),
// lists the factory's classes, creates the audio effect and its controller,
// connects them, and drives them as a DAW does: set-up, activation,
// processing with parameter changes inside blocks, state, programs. All calls
// are made on the calling thread; the host object is not shared between
// threads.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Module.h"
#include "formats/vst3/Vst3Abi.h"

namespace ovra {

class Vst3HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A class as the factory lists it.
struct Vst3ClassInfo {
  vst3::Uid cid{};
  std::string category;
  std::string name;
  std::string subCategories;
  std::string vendor;
  std::string version;
};

// A parameter as the controller describes it.
struct Vst3ParamInfo {
  vst3::ParamID id = 0;
  std::string title;
  std::string units;
  int32_t stepCount = 0;
  double defaultNormalized = 0.0;
  int32_t flags = 0;
};

class Vst3Host {
 public:
  // Loads the module of `bundle` (a .vst3 directory, or the module file
  // itself), calls its entry point and reads the factory. Throws
  // Vst3HostError.
  explicit Vst3Host(const std::string& bundle);
  // The same for a module already in this process: its factory as its
  // GetPluginFactory gives it (the host releases that reference; nothing is
  // loaded or unloaded).
  explicit Vst3Host(vst3::IPluginFactory* inProcess);
  ~Vst3Host();
  Vst3Host(const Vst3Host&) = delete;
  Vst3Host& operator=(const Vst3Host&) = delete;

  // The module file the bundle resolved to.
  static std::string ModulePath(const std::string& bundle);

  const std::vector<Vst3ClassInfo>& Classes() const { return classes; }
  std::string FactoryVendor() const { return factoryVendor; }

  // Creates the first audio effect class (or the one with `cid`) and its
  // controller, initialises and connects them, and gives the controller the
  // processor's state. Throws Vst3HostError.
  void Create();
  void Create(const vst3::Uid& cid);
  bool HasSeparateController() const { return separateController; }
  bool Connected() const { return connected; }

  // Set-up, suspended: bus layout (1 or 2 channels), then rate, block size,
  // sample size and mode. False when the plug-in refuses.
  bool SetChannels(int channels);
  bool Setup(double rate, int maxBlock, bool wide, bool offline = false);
  bool Activate(bool on);
  bool StartProcessing(bool on);
  uint32_t LatencySamples();
  uint32_t TailSamples();
  bool CanProcess64();

  // Parameters through the controller.
  int NumParams();
  Vst3ParamInfo ParamInfo(int index);
  int IndexOfId(vst3::ParamID id);
  double GetNormalized(vst3::ParamID id);
  std::string ValueText(vst3::ParamID id, double normalized);
  bool TextToValue(vst3::ParamID id, const std::string& text, double& normalized);
  double ToPlain(vst3::ParamID id, double normalized);
  // A change as a DAW's automation makes it: to the controller at once, to
  // the processor at `frame` of the next process call.
  void SetParameter(vst3::ParamID id, double normalized, int frame = 0);

  // Transport of the next process calls; a tempo of 0 reports none.
  void SetTempo(double bpm) { tempo = bpm; }
  void SetPlaying(bool on) { playing = on; }
  void SetSamplePosition(int64_t samples) { position = samples; }

  // One block; the channel count is the current layout's. Returns the
  // plug-in's result.
  vst3::tresult Process(float** inputs, float** outputs, int frames);
  vst3::tresult Process(double** inputs, double** outputs, int frames);

  // The processor's state as bytes (getState), and back (setState, then the
  // controller's setComponentState with the same bytes). LoadState is false
  // when the processor refuses.
  std::vector<uint8_t> SaveState();
  bool LoadState(const std::vector<uint8_t>& bytes);
  // The same from bytes read where they are, never past `size`, in pieces of
  // at most `piece` bytes per read call.
  bool LoadState(const void* data, size_t size, int32_t piece = 0x7fffffff);

  // Makes room for changes of `params` parameters with a few points each, so
  // that queuing them and processing allocate nothing (an audio thread's
  // host). Then QueueChange hands a change to the next process call only.
  void ReserveChanges(int params);
  void QueueChange(vst3::ParamID id, double normalized, int frame = 0);

  // Programs from the controller's unit information (the first list).
  int NumPrograms();
  std::string ProgramName(int index);
  // An attribute of a program ("Name", "MusicalCharacter", ...); empty when
  // the plug-in tells none.
  std::string ProgramInfo(int index, const char* attribute);
  // Through the program-change parameter; false when there is none.
  bool SelectProgram(int index);

  // The editor (IPlugView) in a window of the host's: an X11 Window id or an
  // HWND. The host offers a run loop through its plug frame (Linux) unless
  // `offerRunLoop` is false; IdleEditor runs its timers and the watched
  // descriptors that are readable.
  bool offerRunLoop = true;
  bool HasEditor();
  bool EditorSize(int& width, int& height);
  bool OpenEditor(void* parent);
  void IdleEditor();
  void CloseEditor();
  // The host's content scale (IPlugViewContentScaleSupport); false when the
  // view refuses it or has no such interface.
  bool SetContentScale(float factor);
  // Run-loop registrations the editor holds now, and the last size it asked
  // the frame for (0 x 0: none).
  int EditorTimers() const;
  int EditorFds() const;
  void LastResizeRequest(int& width, int& height) const;

  // What the plug-in told the host through the component handler.
  int32_t RestartFlags() const;
  void ClearRestartFlags();
  int EditsPerformed() const;

  vst3::IComponent* Component() const { return component; }
  vst3::IAudioProcessor* Processor() const { return processor; }
  vst3::IEditController* Controller() const { return controller; }

  struct Impl;

 private:
  template <typename Sample>
  vst3::tresult ProcessAny(Sample** inputs, Sample** outputs, int frames, bool wide);
  void Destroy();
  void ReadFactory();

  std::shared_ptr<hosts::Module> library;
  vst3::IPluginFactory* factory = nullptr;
  int factoryVersion = 1;
  std::string factoryVendor;
  std::vector<Vst3ClassInfo> classes;
  vst3::IComponent* component = nullptr;
  vst3::IAudioProcessor* processor = nullptr;
  vst3::IEditController* controller = nullptr;
  vst3::IConnectionPoint* componentPoint = nullptr;
  vst3::IConnectionPoint* controllerPoint = nullptr;
  bool separateController = false;
  bool connected = false;
  bool active = false;
  bool processing = false;
  int channels = 2;
  double sampleRate = 44100.0;
  int processMode = 0;
  bool wideSetup = false;
  double tempo = 120.0;
  bool playing = true;
  int64_t position = 0;
  std::unique_ptr<Impl> impl;
};

}  // namespace ovra
