/*
 * Hosts one VST 2.4 effect. The constructors open or share a module, and Instantiate calls its
 * entry point with the static Callback. From then on each plug-in request goes through Callback to
 * Answer, which reports the transport, rate and recording settings the owner stored on the object.
 * Calls toward the plug-in go through Dispatch or the effect's own function pointers, and text
 * queries use a fixed-size buffer in Text. The host finds itself through the effect's
 * hostReserved1 field; during creation, before that field is set, a thread-local pointer is used
 * instead.
 */
#include "VstHost.h"

#include <sys/stat.h>

#include <cstring>

namespace ovra {

namespace {

// The instance being created: its callbacks arrive before we know its record.
thread_local VstHost* constructing = nullptr;

}  // namespace

VstHost::VstHost(const std::string& modulePath) {
  struct stat st {};
  // The stat check gives a plain "not found" message before the module loader's own error can.
  if (stat(modulePath.c_str(), &st) != 0) throw VstHostError("plug-in module not found: " + modulePath);
  std::string error;
  module = hosts::Module::Open(modulePath, error);
  if (!module) throw VstHostError(error);
  Instantiate(modulePath);
}

// The shared_ptr keeps the shared module loaded for as long as this host exists.
VstHost::VstHost(std::shared_ptr<hosts::Module> loaded) : module(std::move(loaded)) { Instantiate(module->Path()); }

void VstHost::Instantiate(const std::string& modulePath) {
  // The VSTPluginMain export is tried first, then the older main export.
  auto entry = module->Function<vst::EntryProc>("VSTPluginMain");
  if (!entry) entry = module->Function<vst::EntryProc>("main");
  if (!entry) throw VstHostError(modulePath + " is not a VST 2.4 plug-in (no VSTPluginMain entry point)");
  // The plug-in may call back from inside the entry call, before hostReserved1 is set;
  // constructing lets Callback reach this object during that call and is cleared right after.
  constructing = this;
  effect = entry(&Callback);
  constructing = nullptr;
  if (!effect || effect->magic != vst::kEffectMagic || !effect->dispatcher) {
    effect = nullptr;
    throw VstHostError(modulePath + " did not create a VST 2.4 effect");
  }
  // From here on Callback finds this host through the effect itself, on whatever thread the
  // plug-in calls from.
  effect->hostReserved1 = reinterpret_cast<intptr_t>(this);
  latencySeen = effect->initialDelay;
}

VstHost::~VstHost() {
  if (effect) {
    // The effect is switched off with mains 0 before it is closed.
    Dispatch(vst::effMainsChanged, 0, 0);
    Dispatch(vst::effClose);
  }
}

intptr_t VstHost::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

intptr_t VstHost::Callback(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // A nonzero hostReserved1 wins; otherwise the thread-local pointer is used, and when that is
  // null every opcode except the version query answers 0.
  VstHost* self = e && e->hostReserved1 ? reinterpret_cast<VstHost*>(e->hostReserved1) : constructing;
  // The version query is answered without needing a host object, so it also works during creation.
  if (opcode == vst::audioMasterVersion) return vst::kVstVersion;
  return self ? self->Answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t VstHost::Answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case vst::audioMasterAutomate:
      // Each automate call is stored as a (parameter index, value) pair while recording is on; the
      // call returns 0 either way.
      if (recordAutomation) automated.emplace_back(index, opt);
      return 0;
    case vst::audioMasterGetTime: {
      // One record per calling thread: plug-ins ask from the audio and the UI thread.
      thread_local vst::TimeInfo timeInfo;
      // With time information switched off, the plug-in gets a null pointer.
      if (!timeAvailable) return 0;
      const double position = samplePos.load();
      std::memset(&timeInfo, 0, sizeof timeInfo);
      timeInfo.samplePos = position;
      timeInfo.sampleRate = sampleRate;
      timeInfo.timeSigNumerator = 4;
      timeInfo.timeSigDenominator = 4;
      // The time signature is always reported as 4/4.
      timeInfo.flags = vst::kTimeSigValid | (playing ? vst::kTransportPlaying : 0);
      if (tempoValid) {
        timeInfo.tempo = tempo;
        // For example, at 48000 Hz and 120 BPM, sample 96000 is 2 seconds, which is 2 × 120 / 60 =
        // 4 quarter notes.
        timeInfo.ppqPos = position / sampleRate * tempo / 60.0;
        timeInfo.flags |= vst::kTempoValid | vst::kPpqPosValid;
      }
      return reinterpret_cast<intptr_t>(&timeInfo);
    }
    case vst::audioMasterSizeWindow: {
      // The handler is copied under the lock and called outside it; a handler that installs a new
      // handler would otherwise deadlock on the non-recursive mutex.
      std::function<bool(int, int)> handler;
      {
        std::lock_guard<std::mutex> lock(sizeWindowMutex);
        handler = sizeWindow;
      }
      return handler && handler(index, static_cast<int>(value)) ? 1 : 0;
    }
    case vst::audioMasterIOChanged:
      // Each I/O change is counted, and the effect's current initialDelay is recorded as the
      // latency the host sees.
      ++ioChanged;
      if (effect) latencySeen = effect->initialDelay;
      return 1;
    case vst::audioMasterGetCurrentProcessLevel:
      // In this mode the answer depends only on whether the caller is the thread that last ran
      // ProcessFloat or ProcessDouble.
      if (realtimeOnProcessingThread.load()) {
        return processingThread.load() == std::this_thread::get_id() ? vst::kProcessLevelRealtime
                                                                     : vst::kProcessLevelUser;
      }
      return processLevel.load();
    case vst::audioMasterGetSampleRate:
      // The rate is truncated to an integer, so 44100.5 answers 44100.
      return static_cast<intptr_t>(sampleRate);
    case vst::audioMasterGetBlockSize:
      return blockSize;
    case vst::audioMasterGetVendorString:
      if (ptr) std::strcpy(static_cast<char*>(ptr), "Ovra");
      return 1;
    case vst::audioMasterGetProductString:
      if (ptr) std::strcpy(static_cast<char*>(ptr), productName.c_str());
      return 1;
    case vst::audioMasterUpdateDisplay:
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
      return 1;
    default:
      return 0;
  }
}

std::string VstHost::Text(int32_t opcode, int32_t index, int size) {
  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  Dispatch(opcode, index, 0, buffer.data());
  // The last byte is forced to zero, so a plug-in that fills the whole buffer still yields a
  // terminated string of at most size-1 characters.
  buffer.back() = '\0';
  return buffer.data();
}

std::string VstHost::EffectName() { return Text(vst::effGetEffectName, 0); }
std::string VstHost::VendorName() { return Text(vst::effGetVendorString, 0); }
std::string VstHost::ProductName() { return Text(vst::effGetProductString, 0); }
std::string VstHost::ParamName(int idx) { return Text(vst::effGetParamName, idx); }
std::string VstHost::ParamLabel(int idx) { return Text(vst::effGetParamLabel, idx); }
std::string VstHost::ParamDisplay(int idx) { return Text(vst::effGetParamDisplay, idx); }
std::string VstHost::ProgramName(int idx) { return Text(vst::effGetProgramNameIndexed, idx); }

bool VstHost::SetParameterText(int idx, const std::string& text) {
  // Dispatch takes a non-const pointer, so the plug-in is given a copy and the caller's string is
  // never written to.
  std::string copy = text;
  return Dispatch(vst::effString2Parameter, idx, 0, copy.data()) != 0;
}

void VstHost::Open() { Dispatch(vst::effOpen); }

void VstHost::SetSampleRate(double rate) {
  // The rate is stored for the time and sample-rate answers; the plug-in receives it as a float.
  sampleRate = rate;
  Dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
}

void VstHost::SetBlockSize(int frames) {
  blockSize = frames;
  Dispatch(vst::effSetBlockSize, 0, frames);
}

void VstHost::Resume() {
  Dispatch(vst::effMainsChanged, 0, 1);
  // initialDelay is read again after switching on, so LatencySeenByHost shows what the effect
  // reports once it is running.
  latencySeen = effect->initialDelay;
}

void VstHost::Suspend() { Dispatch(vst::effMainsChanged, 0, 0); }

bool VstHost::SetChannels(int nIn, int nOut) {
  vst::SpeakerArrangement in{};
  vst::SpeakerArrangement out{};
  in.numChannels = nIn;
  // Any channel count other than 1 is labelled stereo.
  in.type = nIn == 1 ? vst::kSpeakerArrangementMono : vst::kSpeakerArrangementStereo;
  out.numChannels = nOut;
  out.type = nOut == 1 ? vst::kSpeakerArrangementMono : vst::kSpeakerArrangementStereo;
  return Dispatch(vst::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out) != 0;
}

void VstHost::ProcessFloat(float** inputs, float** outputs, int frames) {
  // Storing the thread feeds the real-time process-level answer; samplePos then advances by the
  // block, so 512 frames from 1024 gives 1536.
  processingThread.store(std::this_thread::get_id());
  effect->processReplacing(effect, inputs, outputs, frames);
  samplePos.store(samplePos.load() + frames);
}

void VstHost::ProcessDouble(double** inputs, double** outputs, int frames) {
  processingThread.store(std::this_thread::get_id());
  effect->processDoubleReplacing(effect, inputs, outputs, frames);
  samplePos.store(samplePos.load() + frames);
}

bool VstHost::EditorSize(int& width, int& height) {
  vst::Rect* rect = nullptr;
  // A failed query, a null rectangle, or a zero or negative size all give false.
  if (!Dispatch(vst::effEditGetRect, 0, 0, &rect) || !rect) return false;
  width = rect->right - rect->left;
  height = rect->bottom - rect->top;
  return width > 0 && height > 0;
}

std::vector<uint8_t> VstHost::GetChunk(bool isBank) {
  void* data = nullptr;
  // Index 0 asks for the whole bank and 1 for the current program; the plug-in returns the size
  // and sets the pointer, and the bytes are copied into a vector the caller owns.
  const intptr_t size = Dispatch(vst::effGetChunk, isBank ? 0 : 1, 0, &data);
  if (size <= 0 || !data) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

bool VstHost::SetChunk(const std::vector<uint8_t>& bytes, bool isBank) {
  std::vector<uint8_t> copy = bytes;
  // As with text, the plug-in is given a writable copy, not the caller's bytes.
  return Dispatch(vst::effSetChunk, isBank ? 0 : 1, static_cast<intptr_t>(copy.size()), copy.data()) != 0;
}

}  // namespace ovra
