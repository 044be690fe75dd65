#pragma once
// The format-neutral plug-in base. It keeps the parameter and preset stores,
// answers the host through checked entry points (Host* below), converts
// single-precision processing to the double-precision hook, and runs the
// plug-in's hooks under the per-instance recursive mutex.
//
// Every plug-in format is a thin adapter over this base, in a directory of
// its own beside it (vst2/ holds the VST 2.4 one). An adapter
//  - implements PluginHost for the instance and passes it to the plug-in's
//    constructor (through the module's factory): the base's way back to the
//    host for transport, automation gestures, latency and preset lists;
//  - turns the format's calls into the Host* entry points below, each on the
//    thread given with it, and never lets an exception out towards the host;
//  - announces PluginInfo (identity, parameter and preset counts, channel
//    configurations) in the format's terms, and opens the EditorView that
//    CreateEditorView() returns when HasEditor() says there is one.
//
// Threads, as the tags below name them: [main-thread] is the host's set-up
// and user-interface thread; [audio-thread] the thread that processes;
// [any-thread] any of these or a host's automation thread, possibly
// concurrently with the others. Every entry point that touches state takes
// the instance mutex, except processing: the audio thread never waits for
// another thread. Set-up that must not overlap a process call (rate, block
// size, suspend, channels) holds processing off instead (ProcessingHold
// below); parameter reads are lock-free. "Suspended" means after
// HostSetActive(false) or before the first HostSetActive(true); the base
// accepts the set-up calls in any state, but hosts make them suspended.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteChunk.h"
#include "platform/EditorView.h"
#include "platform/Parameter.h"

namespace ovra {

// Four-character code packed the way hosts display it ('abcd' -> 0x61626364).
constexpr int32_t FourCharCode(const char* s) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                              static_cast<uint32_t>(static_cast<unsigned char>(s[3])));
}

// Identity of an instance towards the host.
struct PluginInfo {
  std::string effectName;
  std::string productName;
  std::string vendorName;
  int32_t vendorVersion = 0x00010000;  // 0xMMMMmmbb: major, minor, bug-fix
  int32_t uniqueId = 0;                // four-character code
  int32_t manufacturerId = 0;          // four-character code
  int nParams = 0;
  int nPresets = 0;
  std::string channelIO = "2-2";  // accepted "in-out" pairs, e.g. "1-1 2-2"
};

// Transport and tempo as the host reports them. Fields the host does not report
// keep these pre-filled values.
struct TimeInfo {
  double tempo = 120.0;     // beats per minute
  double samplePos = -1.0;  // samples since the start of the timeline
  double ppqPos = -1.0;     // quarter notes since the start
  double lastBar = -1.0;    // quarter-note position of the current bar
  double cycleStart = -1.0;
  double cycleEnd = -1.0;
  int numerator = 4;
  int denominator = 4;
  bool transportPlaying = false;
  bool transportLoop = false;
};

// What the base needs from the host; every format adapter implements it.
// Calls may arrive with the instance mutex held (QueryTimeInfo while
// processing, PresetsChanged in a preset restore): they must not wait for
// another thread.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // [any-thread], the audio thread among them: fills what the host reports
  // into `info`; returns whether tempo was among it.
  virtual bool QueryTimeInfo(TimeInfo& info) = 0;
  // [main-thread] (editor edits): a gesture on parameter idx, in this order:
  // BeginEdit, Automate with each new normalised value, EndEdit.
  virtual void Automate(int idx, double normalized) = 0;
  virtual void BeginEdit(int idx) = 0;
  virtual void EndEdit(int idx) = 0;
  // [any-thread]: the latency in samples changed (after a set-up or
  // activation call); the adapter updates what it reports and tells the host.
  virtual void LatencyChanged(int samples) = 0;
  // [any-thread]: preset names or the current preset changed.
  virtual void PresetsChanged() = 0;
};

// One slot of the preset store: a name and the plain parameter values as saved
// by the state-save hook (for a plain plug-in: nParams little-endian doubles).
struct PresetSlot {
  bool initialized = false;
  std::string name;
  ByteChunk values;
};

class PluginBase {
 public:
  // Program and bank chunk header: the bytes "tffp", then the format version.
  static constexpr int32_t kChunkMagic = 0x70666674;
  static constexpr int32_t kChunkVersion = 0x00010000;
  // TailSamples() for settings that ring indefinitely.
  static constexpr int kTailInfinite = 0x7fffffff;

  PluginBase(const PluginInfo& info, PluginHost* host);
  virtual ~PluginBase();
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // ---- Hooks the plug-in overrides ----------------------------------------
  // Any thread, instance mutex held: after a sample-rate or block-size change
  // and at suspend.
  virtual void OnReset() {}
  // Main thread, instance mutex held, processing held off: the host resumes
  // (activates) a suspended instance. `mayAllocate` is false when the host
  // restarts the instance from its audio thread.
  virtual void OnActivate(bool mayAllocate) { (void)mayAllocate; }
  // Any thread, instance mutex held: parameter idx changed its stored value
  // to `value` (plain, clamped). Runs only for an actual change from the
  // host, a text entry or the editor, and for every parameter on a restore.
  // The default forwards to the index-only form below.
  virtual void OnParamChange(int idx, double value) {
    (void)value;
    OnParamChange(idx);
  }
  // The index-only form, for plug-ins that read the value back themselves.
  virtual void OnParamChange(int idx) { (void)idx; }
  // [audio-thread], no lock held; must neither wait nor allocate: parameter
  // idx changed to `value` through HostSetPlainValueFromAudio. The plug-in
  // takes here what it can apply at its next block; OnDeferredParamChange
  // follows later on another thread for the rest. The default takes nothing.
  virtual void OnParamChangeFromAudio(int idx, double value) {
    (void)idx;
    (void)value;
  }
  // Not the audio thread, instance mutex held: the rest of a change that came
  // from the audio thread (buffers to build, an editor to refresh); `value`
  // is the current one. The default runs the change hook.
  virtual void OnDeferredParamChange(int idx, double value) { OnParamChange(idx, value); }
  // Not the audio thread, instance mutex held: work the audio thread asked
  // for with RequestDeferredWork.
  virtual void OnDeferredWork() {}
  // Any thread, instance mutex held: a state or preset restore has stored
  // every parameter. The default runs the change hook for each in index
  // order; a plug-in may apply them as one batch instead.
  virtual void OnAllParamsChanged();
  // Any thread, also while processing: the current tail in samples, the time
  // the output may keep sounding after the input falls silent; 0 for none and
  // kTailInfinite for settings that ring indefinitely.
  virtual int TailSamples() const { return 0; }
  // Audio thread, instance mutex held: NInChannels() inputs, NOutChannels()
  // outputs, every pointer valid. The default writes silence.
  virtual void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames);
  // Any thread, instance mutex held: the state-save and state-restore hooks.
  virtual bool SerializeState(ByteChunk& chunk) const { return SerializeParams(chunk); }
  virtual int UnserializeState(const ByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }
  // Any thread, instance mutex held: per-instance settings that are not
  // parameters, appended to a program or bank chunk after everything else.
  // Readers that do not know them stop before them, so chunks stay loadable
  // by every build. Restore gets the bytes after the parameters or the bank
  // (possibly none: then the settings stay as they are).
  virtual void SerializeInstanceSettings(ByteChunk& chunk) const { (void)chunk; }
  virtual void UnserializeInstanceSettings(const ByteChunk& chunk, int pos) {
    (void)chunk;
    (void)pos;
  }
  // Any thread but the audio thread, one caller at a time: a head pose in
  // degrees given directly by the host (offline renders with a pose track).
  // False when the plug-in does not track heads.
  virtual bool HostFeedHeadPose(float yaw, float pitch, float roll) {
    (void)yaw, (void)pitch, (void)roll;
    return false;
  }
  // Main thread: this instance only edits (a VST3 controller's, an LV2
  // editor's); `processing` is the instance that processes audio, of the
  // same module's factory, when the format lets the two meet in one process
  // (null: it cannot be reached). Settings that are not parameters (head
  // tracking) then act on that instance, or are unavailable; the editing
  // instance never acts on them itself. Called again with null before
  // `processing` goes away.
  virtual void HostLinkEditingCopy(PluginBase* processing) { (void)processing; }
  // [main-thread]: the editor. No editor is announced until HasEditor() says so.
  virtual bool HasEditor() const { return false; }
  virtual std::unique_ptr<EditorView> CreateEditorView() { return nullptr; }
  // Any thread, instance mutex held: after a preset or state restore changed
  // parameters, so that the editor refreshes its controls.
  virtual void OnParamsRestored() {}

  // ---- Services for the plug-in and its editor ----------------------------
  std::recursive_mutex& Mutex() const { return mutex; }
  const PluginInfo& Info() const { return info; }
  int NParams() const { return info.nParams; }
  // Null for an index outside 0 ... NParams() - 1.
  Parameter* GetParam(int idx);
  const Parameter* GetParam(int idx) const;

  // Rate and maximum block size as the host last reported them; 0 until then
  // (the plug-in derives its own working rate and block size from them).
  double ReportedSampleRate() const { return reportedSampleRate; }
  int ReportedBlockSize() const { return reportedBlockSize; }
  // The block length the host says it will mostly use (0: it says none).
  int NominalBlockSize() const { return nominalBlockSize; }
  // Host tempo in beats per minute, 0 when the host reports none. Any thread.
  double GetHostTempo() const;
  // Host transport, pre-filled where the host reports nothing. Any thread.
  TimeInfo GetTimeInfo() const;
  // Channels the host connected (the configuration it chose from channelIO).
  int NInChannels() const { return nInputs; }
  int NOutChannels() const { return nOutputs; }
  bool IsActive() const { return active; }

  // Latency in samples reported to the host; the host hears of every change.
  void SetLatency(int samples);
  int GetLatency() const { return latency.load(); }
  // Any thread, mutex not held: passes a changed latency on to the host.
  void ReportLatencyToHost();

  // UI thread: edits from the editor. Set stores the value under the mutex
  // and, only when the stored value changed, runs the parameter-change hook
  // and then tells the host (outside the lock).
  void BeginInformHostOfParamChange(int idx);
  void SetParameterFromUI(int idx, double normalized);
  void EndInformHostOfParamChange(int idx);

  // ---- Preset store (any thread; each operation takes the mutex) ----------
  int NPresets() const { return static_cast<int>(presets.size()); }
  int CurrentPresetIdx() const { return currentPreset; }
  std::string GetPresetName(int idx) const;
  // Fills the next free slot with a name and NParams() plain values in index
  // order. Returns false (and does nothing) when no slot is free or the count
  // of values is wrong.
  bool MakePreset(const std::string& name, std::span<const double> values);
  // Fills every free slot among the first `count` (all when negative) with the
  // current values and the given name.
  void MakeDefaultPresets(const std::string& name = "Empty", int count = -1);
  // Loads slot idx (see the .cpp for the uninitialised-slot rule). False for an
  // index outside the store or a slot whose values cannot be read.
  bool RestorePreset(int idx);
  bool RestorePreset(const std::string& name);
  // The current slot takes the current values (and the name, when given).
  void ModifyCurrentPreset(const char* name = nullptr);
  // Plain values of every parameter, 8 bytes each, in index order.
  bool SerializeParams(ByteChunk& chunk) const;
  // Reads values from pos on; returns the next position or -1 when the chunk
  // ran short. Then OnAllParamsChanged (the change hook for every parameter).
  int UnserializeParams(const ByteChunk& chunk, int pos);
  // The bank form: every slot's name, initialised flag and values.
  bool SerializePresets(ByteChunk& chunk) const;
  int UnserializePresets(const ByteChunk& chunk, int pos);

  // ---- Checked entry points for the format adapters -----------------------
  // Each is safe with any argument; none throws but what a hook throws (the
  // adapter catches at its boundary).
  //
  // [main-thread], suspended: the host's sample rate. A rate of 0 (or
  // nonsense) is stored as 0; the plug-in picks its own default then.
  void HostSetSampleRate(double rate);
  // [main-thread], suspended: the maximum frames per process call (0: none
  // announced).
  void HostSetBlockSize(int frames);
  // [main-thread], suspended: the frames per process call the host mostly
  // uses, where the format tells it (0: none told).
  void HostSetNominalBlockSize(int frames);
  // [main-thread] or [audio-thread]: resume (true) or suspend (false). Some
  // hosts suspend from the audio thread; suspending then only clears state.
  void HostSetActive(bool on);
  // [audio-thread], active: the host restarts processing from a clean state
  // (a suspend and resume that may allocate nothing).
  void HostRestart();
  // [audio-thread], normally active: the host's buffers; any frame count,
  // any pointer may be null. Inactive processing runs too.
  void HostProcessFloat(float** inputs, float** outputs, int nFrames);
  void HostProcessDouble(double** inputs, double** outputs, int nFrames);
  // [any-thread], any state: a normalised value, the value as the host shows
  // it, and a value typed into the host's own entry. A value equal to the
  // stored one (after rounding and clamping) changes nothing and runs no hook.
  void HostSetParameter(int idx, double normalized);
  // The same with a plain value (int and bool values round to their steps).
  void HostSetPlainValue(int idx, double plain);
  double HostGetParameter(int idx) const;
  // [audio-thread]: a change that arrives with the audio (an event inside a
  // process call, a control port read at the start of a run), as a plain
  // value. Takes no lock and allocates nothing; the change reaches the sound
  // at the next block, or, where it needs buffers built, once
  // HostRunDeferredChanges has run. Returns whether the value changed; then
  // a HostRunDeferredChanges call is owed.
  bool HostSetPlainValueFromAudio(int idx, double plain);
  // Not the audio thread (the host's main thread, or a worker thread it
  // offers): the work changes from the audio thread left. Cheap when none.
  void HostRunDeferredChanges();
  // Any thread: whether such work is waiting or still running.
  bool HasDeferredChanges() const { return deferredPending.load() || deferredRuns.load() > 0; }
  // [any-thread]: whether the host processes in real time and serves the
  // deferred work promptly (its adapter knows: a real-time render mode or
  // process level, a worker thread). Then work the audio thread would have
  // to do that allocates is handed to the deferred side and waited for;
  // otherwise (offline renders, hosts that run nothing in real time) it is
  // done at once. Off until an adapter says so.
  void HostSetRealTime(bool on) { realTimeHost.store(on, std::memory_order_relaxed); }
  bool IsRealTimeHost() const { return realTimeHost.load(std::memory_order_relaxed); }
  bool HostSetParameterFromText(int idx, const std::string& text);
  // [main-thread], any state: program change and rename; the state chunks
  // (isBank: every preset slot, else the current state).
  bool HostSetProgram(int idx);
  void HostRenameProgram(const std::string& name);
  bool HostGetChunk(bool isBank, ByteChunk& out);
  bool HostSetChunk(const void* data, int size, bool isBank);
  // [main-thread]: a saved state in the form this plug-in writes it (the
  // header, then every value finite). Anything else, such as the header-less
  // raw values a VST 2.4 chunk may carry, is refused with nothing changed.
  bool HostSetSavedState(const void* data, int size);
  // [main-thread], suspended: the channel configuration; false when not offered.
  bool HostSetChannelCounts(int nIn, int nOut);
  // [any-thread]: the offered configurations, for the adapter's announcements.
  bool IsChannelConfigLegal(int nIn, int nOut) const;
  // Largest channel counts among the offered configurations.
  int MaxInChannels() const;
  int MaxOutChannels() const;

 protected:
  PluginHost* Host() const { return host; }
  // Any thread, the audio thread included (no wait, no allocation): asks for
  // OnDeferredWork at the next HostRunDeferredChanges.
  void RequestDeferredWork();

  // Holds processing off while set-up work changes what processing uses: the
  // constructor waits for a process call in progress to end (the waiting is
  // on this thread, never on the audio thread); process calls that start
  // while a hold exists output silence. Not for use inside a process call.
  class ProcessingHold {
   public:
    explicit ProcessingHold(const PluginBase& plugin);
    ~ProcessingHold();
    ProcessingHold(const ProcessingHold&) = delete;
    ProcessingHold& operator=(const ProcessingHold&) = delete;

   private:
    const PluginBase& plugin;
  };

 private:
  void ResizeConversionBuffers(int frames);
  void NotifyLatency();
  template <typename Sample>
  void ProcessInPieces(Sample** inputs, Sample** outputs, int nFrames);

  PluginInfo info;
  PluginHost* host = nullptr;
  mutable std::recursive_mutex mutex;
  // The two sides of ProcessingHold: holds taken, and a process call running.
  mutable std::atomic<int> processingHolds{0};
  mutable std::atomic<bool> processingNow{false};
  std::unique_ptr<Parameter[]> params;
  // Parameters changed from the audio thread whose deferred part is due: one
  // bit each, and whether any is set.
  std::unique_ptr<std::atomic<uint64_t>[]> deferredBits;
  std::atomic<bool> deferredPending{false};
  std::atomic<int> deferredRuns{0};  // HostRunDeferredChanges calls under way
  std::atomic<bool> deferredWork{false};
  std::atomic<bool> realTimeHost{false};
  std::vector<PresetSlot> presets;
  int currentPreset = 0;
  std::vector<std::pair<int, int>> channelConfigs;

  double reportedSampleRate = 0.0;
  int reportedBlockSize = 0;
  int nominalBlockSize = 0;
  int nInputs = 2;
  int nOutputs = 2;
  bool active = false;
  std::atomic<int> latency{0};
  std::atomic<int> latencyReported{-1};

  // Processing scratch, sized at configuration time: double copies of float
  // channels, a silent input for channels the host did not give, and an output
  // sink for output pointers that are null.
  int bufferFrames = 0;
  std::vector<double> inBuffers[2];
  std::vector<double> outBuffers[2];
  std::vector<double> silence;
  std::vector<double> sink;
};

}  // namespace ovra
