#pragma once
// A small VST 2.4 host: loads a plug-in module by path through its exported
// entry point, creates one instance and answers its callbacks the way a DAW
// does (tempo and transport, automation, latency changes). Used by the offline
// render tool and by the tests that check the module as hosts see it.

#include <mutex>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Module.h"
#include "formats/vst2/VstAbi.h"

namespace ovra {

class VstHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VstHost {
 public:
  // Loads the module and creates an instance; throws VstHostError with a
  // readable message when the file is missing, is no loadable module, has no
  // VST 2.4 entry point or returns no valid effect.
  explicit VstHost(const std::string& modulePath);
  // The same over a module already loaded (hosts make many instances of one
  // module); throws VstHostError.
  explicit VstHost(std::shared_ptr<hosts::Module> loaded);
  ~VstHost();
  VstHost(const VstHost&) = delete;
  VstHost& operator=(const VstHost&) = delete;

  vst::Effect& Effect() { return *effect; }
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

  // Names and texts as the host asks for them.
  std::string EffectName();
  std::string VendorName();
  std::string ProductName();
  std::string ParamName(int idx);
  std::string ParamLabel(int idx);
  std::string ParamDisplay(int idx);
  std::string ProgramName(int idx);
  int NumParams() const { return effect->numParams; }
  int NumPrograms() const { return effect->numPrograms; }

  void SetParameter(int idx, float normalized) { effect->setParameter(effect, idx, normalized); }
  float GetParameter(int idx) { return effect->getParameter(effect, idx); }
  bool SetParameterText(int idx, const std::string& text);

  // Set-up in the usual order: open, rate, block size, then resume.
  void Open();
  void SetSampleRate(double rate);
  void SetBlockSize(int frames);
  void Resume();
  void Suspend();
  bool SetChannels(int nIn, int nOut);

  void ProcessFloat(float** inputs, float** outputs, int frames);
  void ProcessDouble(double** inputs, double** outputs, int frames);
  bool CanDouble() const { return (effect->flags & vst::kFlagCanDoubleReplacing) != 0; }

  // The editor: whether there is one, and its size (false while it does not tell).
  bool HasEditor() const { return (effect->flags & vst::kFlagHasEditor) != 0; }
  bool EditorSize(int& width, int& height);

  std::vector<uint8_t> GetChunk(bool isBank);
  bool SetChunk(const std::vector<uint8_t>& bytes, bool isBank);

  // What the host answers when the plug-in asks for the calling thread's
  // process level (vst::ProcessLevel); 0 (unknown) until set.
  std::atomic<intptr_t> processLevel{0};
  // Set: the answer is instead real-time on the thread that processed last
  // and user on any other, as a real-time host answers.
  std::atomic<bool> realtimeOnProcessingThread{false};
  // Whether audioMasterAutomate calls are kept in Automations() (they
  // allocate; a host that measures the plug-in's allocations turns it off).
  bool recordAutomation = true;
  // What the host calls itself (audioMasterGetProductString).
  std::string productName = "ovra-render";

  // Transport seen by the plug-in through audioMasterGetTime. A tempo of 0
  // reports no tempo at all.
  void SetTempo(double bpm) {
    tempo = bpm;
    tempoValid = bpm > 0.0;
  }
  void SetPlaying(bool on) { playing = on; }
  void SetSamplePosition(double samples) { samplePos.store(samples); }
  double SamplePosition() const { return samplePos.load(); }
  // The whole answer as any host may give it: no time information at all
  // (`available` false), or a tempo flagged valid whatever its value.
  void SetTimeAnswer(bool available, bool validTempo, double bpm, bool isPlaying, double samples) {
    timeAvailable = available;
    tempoValid = validTempo;
    tempo = bpm;
    playing = isPlaying;
    samplePos.store(samples);
  }

  // What the plug-in told the host.
  int IoChangedCount() const { return ioChanged; }
  int LatencySeenByHost() const { return latencySeen; }
  const std::vector<std::pair<int, float>>& Automations() const { return automated; }

 private:
  static intptr_t Callback(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  intptr_t Answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  std::string Text(int32_t opcode, int32_t index, int size = 256);
  void Instantiate(const std::string& modulePath);

  std::shared_ptr<hosts::Module> module;
  vst::Effect* effect = nullptr;
  double sampleRate = 44100.0;
  int blockSize = 512;
  double tempo = 120.0;
  bool tempoValid = true;
  bool timeAvailable = true;
  bool playing = false;
  std::atomic<std::thread::id> processingThread{};
  std::atomic<double> samplePos{0.0};  // advanced by the audio thread, read by any
  int ioChanged = 0;
  int latencySeen = 0;
  std::vector<std::pair<int, float>> automated;

 public:
  // audioMasterSizeWindow (width, height), from any thread; none: refused.
  void SetSizeWindowHandler(std::function<bool(int, int)> handler) {
    std::lock_guard<std::mutex> lock(sizeWindowMutex);
    sizeWindow = std::move(handler);
  }

 private:
  std::mutex sizeWindowMutex;
  std::function<bool(int, int)> sizeWindow;
};

}  // namespace ovra
