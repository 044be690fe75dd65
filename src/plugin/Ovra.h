#pragma once
// The Ovra instance: identity, parameters, block re-buffering, output gain,
// dry/wet cross-fade and meters. The wet signal comes from the processing
// chain behind the WetChain seam.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/ChangeQueue.h"
#include "platform/PluginBase.h"
#include "plugin/Parameters.h"
#include "plugin/PluginEditor.h"
#include "plugin/WetChain.h"
#include "tracking/HeadTracker.h"

namespace ovra {

// Re-blocks host calls of any size into processing blocks of exactly B frames.
// Rings of R = 2 * B doubles per channel; the output runs exactly B behind the input.
struct BlockRebuffer {
  // Allocates every array zeroed for block length b and sets both indices to 0.
  void Build(int b);
  // Zeroes every array; the indices keep their values.
  void Clear();

  std::vector<double> inRing[2];
  std::vector<double> outRing[2];
  std::vector<double> blockIn[2];
  std::vector<double> blockOut[2];
  double* blockInPtrs[2] = {nullptr, nullptr};
  double* blockOutPtrs[2] = {nullptr, nullptr};
  int blockLength = 0;
  int ringLength = 0;
  int writeIndex = 0;
  int readIndex = 0;
};

// Output level meter of one channel: a slow level and a held peak.
struct OutputMeter {
  void Process(const double* x, int n);
  // left.Process(xL, n) and right.Process(xR, n) with the two channels in
  // two SSE lanes: the same operations per sample, bit for bit.
  static void ProcessPair(OutputMeter& left, OutputMeter& right, const double* xL, const double* xR, int n);
  // -60 dB ... +20 dB mapped onto 0 ... 1, as the editor's bars show it.
  static float DisplayValue(double level);

  int slowControl = -1;  // editor control index of the slow-level bar
  int peakControl = -1;  // editor control index of the peak bar
  double slowLevel = 0.0;
  double peakLevel = 0.0;
  double attack = 0.001;
  double release = 0.002;
  // Written by the audio thread once per block, read by the editor without a lock.
  std::atomic<float> slowDisplay{0.0f};
  std::atomic<float> peakDisplay{0.0f};
};

class Ovra final : public PluginBase {
 public:
  // Any thread, before the host sees the instance. host may be null (tests,
  // tools). makeEditor builds the editor the format's module embeds; without
  // one the instance has no editor.
  explicit Ovra(PluginHost* host = nullptr, const EditorFactory& makeEditor = {});
  ~Ovra() override;

  // Any thread, mutex held, processing held off: rebuilds rings and graph
  // when rate or block size changed, clears states and aligns phases to the
  // host timeline.
  void OnReset() override;
  // Mutex held, processing held off: a resumed instance starts as a fresh
  // one would. With `mayAllocate` the graph and rings are built anew from
  // the current values (no glide from values set while suspended);
  // otherwise the rings restart and every state is cleared in place.
  void OnActivate(bool mayAllocate) override;
  // Any thread, mutex held: the editor follows at once; the processing side
  // (the "Mix percent" and "Gain" mirrors, then the chain) takes the change
  // at the start of the next processing block, or at once while suspended.
  using PluginBase::OnParamChange;
  void OnParamChange(int idx, double value) override;
  // Audio thread, no lock: a change the chain can take as it is is posted
  // for the next block; one that needs buffers waits for the deferred part,
  // which builds them, posts the change and refreshes the editor.
  void OnParamChangeFromAudio(int idx, double value) override;
  void OnDeferredParamChange(int idx, double value) override;
  // Audio thread, no lock: the chain asks for its buffers to be prepared
  // afresh (changes raced their preparation); OnDeferredWork does it.
  void RequestPreparation() { RequestDeferredWork(); }
  void OnDeferredWork() override;
  // Any thread, mutex held: a restore, applied as one batch the same way.
  void OnAllParamsChanged() override;
  // Any thread: the tail of the current settings (TailEstimate.h).
  int TailSamples() const override;
  // Audio thread, no lock: re-blocks the host's frames into blocks of B.
  void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) override;
  // Any thread, mutex held: state restore with the mix lock.
  int UnserializeState(const ByteChunk& chunk, int startPos) override;
  // Any thread, mutex held: head-tracking settings other than the defaults
  // ride behind the parameters in program and bank chunks (never in host
  // parameters); a chunk without them leaves the current settings alone.
  void SerializeInstanceSettings(ByteChunk& chunk) const override;
  void UnserializeInstanceSettings(const ByteChunk& chunk, int pos) override;
  bool HostFeedHeadPose(float yaw, float pitch, float roll) override;
  // Head tracking of this instance: its settings, port and pose.
  tracking::HeadTracker& HeadTracking() { return headTracker; }
  const tracking::HeadTracker& HeadTracking() const { return headTracker; }
  // Any thread but the audio thread: new head-tracking settings (opens,
  // moves or closes the port; the editor's indicator follows by itself).
  // An editing copy passes them to the processing instance it is linked
  // to, or drops them.
  void SetTrackingSettings(const tracking::TrackingSettings& settings);

  // The tracker the editor's entries and indicator act on, held for as long
  // as the access lives (an unlink waits for it): this instance's own, the
  // processing instance's for a linked editing copy, none (null) for a copy
  // without a link. Not the audio thread; keep it short.
  class TrackingAccess {
   public:
    explicit operator bool() const { return control != nullptr; }
    tracking::TrackingControl* operator->() const { return control; }
    tracking::TrackingControl* Get() const { return control; }

   private:
    friend class Ovra;
    TrackingAccess(std::mutex& m, tracking::TrackingControl* c) : lock(m), control(c) {}
    std::unique_lock<std::mutex> lock;
    tracking::TrackingControl* control;
  };
  TrackingAccess EditorTracking() const;
  // Main thread: this instance only edits; its editor's head tracking acts
  // on `processing` (null: unavailable). The copy's own tracker never opens
  // a port, and head-tracking settings restored into it are left to the
  // processing instance, which gets the same state.
  void LinkTracking(Ovra* processing);
  void HostLinkEditingCopy(PluginBase* processing) override;
  bool IsEditingCopy() const { return editingCopy.load(std::memory_order_acquire); }
  // Any thread, mutex held: after a preset or state restore the editor's
  // controls show the restored values.
  void OnParamsRestored() override;

  // The editor, built with the instance and kept for its life; hosts open
  // and close views of it. UI thread.
  bool HasEditor() const override { return editor != nullptr; }
  std::unique_ptr<EditorView> CreateEditorView() override;
  PluginEditor* Editor() const { return editor.get(); }

  // The processing chain (null: wet signal is silence). Setting one assembles it
  // for the current rate and block size. Main thread, takes the mutex.
  void SetWetChain(std::unique_ptr<WetChain> chain);
  WetChain* GetWetChain() const { return chain.get(); }

  // The rate and block length B the instance processes at: the host's
  // reported values, or the defaults while the host reported none.
  int WorkingSampleRate() const { return workingSampleRate; }
  int WorkingBlockSize() const { return workingBlockSize; }
  const BlockRebuffer& Rebuffer() const { return rebuffer; }
  const OutputMeter& MeterL() const { return meterL; }
  const OutputMeter& MeterR() const { return meterR; }
  OutputMeter& MeterL() { return meterL; }
  OutputMeter& MeterR() { return meterR; }

  // The mix lock: while set, preset and state restores keep "Mix percent".
  bool MixLocked() const { return mixLocked; }
  void SetMixLocked(bool locked) { mixLocked = locked; }
  // Category (0 ... 6) of every preset slot, for the editor's preset menu.
  const std::vector<int>& PresetCategories() const { return presetCategories; }

 private:
  void MakePresets();  // Presets.cpp
  void Rebuild(int rate, int block);
  // The processing block B: the host's nominal block where it tells one
  // (at most its largest), else 512, or the host's largest block when that
  // is smaller. The latency is B, however large the blocks a host may send.
  int BlockFromHost() const;
  // |host sample position| to align the LFOs to; 0 when the host reports none.
  double TimelinePosition() const;
  void AssembleChain();
  // Frames [offset, offset + n) of the host's call through the rings, n <= B.
  void ProcessThroughRings(double** inputs, double** outputs, int offset, int n);
  void ProcessBlock(double** in, double** out, int n);
  // The processing side's owner (audio thread, or a thread holding processing
  // off): applies a posted restore and the changes posted since the last
  // call, as one batch and at most one per parameter; what is posted while
  // it runs may wait for the next call. `processing`: called by the audio
  // thread at the start of a block of a real-time host.
  void ApplyPendingChanges(bool processing);
  void ApplyParamChange(int idx, double value);
  // Mutex held: builds what a change of idx will need, then posts it.
  void PrepareAndPost(int idx, double value);
  // Mutex held: applies posted changes at once while no audio thread runs.
  void ApplyWhileSuspended();
  void PostRestore();
  void ApplyGain(double** out, int n);
  void ApplyMix(double** in, double** out, int n);

  int workingSampleRate = 44100;
  int workingBlockSize = 512;
  BlockRebuffer rebuffer;
  float mixPercent = 100.0f;
  float mix = 1.0f;
  float previousMix = 1.0f;
  float gainDb = 0.0f;
  float previousGainDb = 0.0f;
  std::vector<float> sumL;
  std::vector<float> sumR;
  OutputMeter meterL;
  OutputMeter meterR;
  std::unique_ptr<WetChain> chain;
  bool chainReady = false;
  // Until the first block after assembly or a reset has run, values set
  // take effect at once (no ramp, no glide) when it starts; the LFOs stand
  // at the position of that reset. Set with processing held off, cleared
  // by the audio thread.
  std::atomic<bool> settlePending{true};
  double settlePosition = 0.0;
  bool mixLocked = false;
  // Changes on their way to the processing side.
  ChangeQueue changes{kNumParams};
  std::atomic<bool> restorePending{false};
  // Mutex held: a state restore in progress posts its batch at its end, after
  // the mix lock has put "Mix percent" back.
  bool inStateRestore = false;
  bool restoreDeferred = false;
  // Mutex held: the "Oversample Factor" value the chain last prepared for.
  double preparedOversample = 0.0;
  // Rate and block size for TailSamples on any thread.
  std::atomic<int> tailRate{0};
  std::atomic<int> tailBlock{0};
  std::vector<int> presetCategories;
  tracking::HeadTracker headTracker;
  // What EditorTracking gives, guarded by trackingLinkMutex.
  mutable std::mutex trackingLinkMutex;
  tracking::TrackingControl* trackingTarget = &headTracker;
  std::atomic<bool> editingCopy{false};
  // Last: destroyed first, while the chain it listens to still exists.
  std::unique_ptr<PluginEditor> editor;
};

// Identity of the instance; vendor and four-character codes are build settings.
PluginInfo OvraIdentity();

}  // namespace ovra
