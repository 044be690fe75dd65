#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>

#include "binaural/Geometry.h"
#include "dsp/FloatArray.h"
#include "echo/FDNOvra.h"
#include "echo/SourceSettings.h"
#include "plugin/EngineHost.h"
#include "plugin/StereoSpreader.h"

namespace ovra {

class QuickAMInterpIIR;
class IIRFilterDelay;
class OverdriveStage;
class DCBlockIIR;
class HRTFSet;
class HRTFIIR;

// Oversampling factor of the overdrive stages for the "Oversample Factor"
// selection (0 -> 4, 1 -> 3, 2 -> 2, 3 -> 1, anything else 4), limited by the
// sample rate: 4 up to 88199 Hz, 2 up to 176399 Hz, 1 above.
int OversamplingFactor(int selection, int sampleRate);

// The longest echo-line delay, in samples, a source's "Delay" gives at
// `sampleRate` without tempo sync: what the echo lines are built to hold.
int32_t LongestFreeDelay(int sampleRate);

// Distance term of the binaural filters for a source d metres away: d from
// 1 m on, d^(1/4) below.
float DistanceTerm(float d);

// The ten overdrive stages of one oversampling factor, built apart from the
// engine (on any thread) and handed to it whole.
struct OverdriveStageSet {
  int factor = 0;
  int sampleRate = 0;
  int blockSize = 0;
  std::unique_ptr<OverdriveStage> starL, starR;
  std::array<std::unique_ptr<OverdriveStage>, 8> echo;
  OverdriveStageSet* nextRetired = nullptr;  // link of the engine's list of stages to free

  OverdriveStageSet();
  ~OverdriveStageSet();
  // Builds the ten stages for (sampleRate, factor, blockSize). Throws std::bad_alloc.
  static std::unique_ptr<OverdriveStageSet> Build(int sampleRate, int factor, int blockSize);
};

// The sound of Ovra apart from the plug-in interface: the parameter mirrors
// and their conversions, the processing graph and the wet processing chain.
//
// Threads: the engine belongs to one thread at a time (the plug-in's audio
// thread while it processes, otherwise the thread configuring it) and never
// locks itself. Configuration (Assemble, the change hooks) may allocate,
// except a batch of hooks whose allocations were prepared (PrepareDelays,
// PrepareOversampling); ProcessBlock and ResetChain allocate only when a
// host tempo change makes a tempo-synced echo line grow beyond the longest
// "Delay" the lines are built for. The only
// operations meant for other threads while it processes are
// PrepareOversampling, PrepareDelays and CollectRetired.
class Engine {
 public:
  static constexpr int kSources = 9;      // 0 = "Source *", 1 ... 8 echo sources
  static constexpr int kEchoSources = 8;  // network slot = source - 1
  static constexpr int kParameters = 251;

  explicit Engine(EngineHost& host);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Builds the processing graph for the sample rate and block size from the
  // current parameter values, filling every mirror. Any previous graph is torn
  // down first. When an allocation fails part-way, what was built is torn
  // down again and false is returned: the engine then has no graph and its
  // wet signal is silence. Never throws.
  bool Assemble(int sampleRate, int blockSize);
  // Destroys every graph object; safe on a partial or empty graph.
  void Teardown();
  bool HasGraph() const { return graphComplete_; }

  // Parameter-change hook body: parameter `index` has the new value `value`
  // (its own units, clamped to its range). Updates mirrors and graph, then the
  // pending rotation and position updates. Never throws.
  void ParameterChanged(int index, double value);
  // The same, with the value read from the host's store.
  void ParameterChanged(int index) { ParameterChanged(index, Parameter(index)); }
  // Every parameter was restored at once (preset or state): the change hook
  // runs for each in index order with values[index], and the echo network
  // and pre-delay are cleared once at the end however many delays changed.
  void ParametersRestored(std::span<const double, kParameters> values);
  // Between BeginChanges and EndChanges the change hooks run as one batch
  // (all before the next processed sample): the echo network and pre-delay
  // clears they ask for are done once, at EndChanges, and the echo lines
  // take their new delays there, at once: in place when the lines hold
  // them already (every "Delay" without tempo sync), else from the rings
  // PrepareDelays built. The result is the same as running the hooks one
  // by one. With `realTime` (a batch on the audio thread while it
  // processes) no echo line grows there: a longer tempo-synced line takes
  // rings prepared for an earlier value, or waits for fresh ones (see
  // ApplyNetworkDelays).
  void BeginChanges(bool realTime = false);
  void EndChanges();

  // Any thread, while the engine processes, with the parameter store
  // holding new values: builds the rings the echo lines need for the delays
  // those values give and leaves them for the change hooks, so that they
  // allocate nothing. Calls from several threads must be serialised by the
  // caller. No effect without a graph.
  void PrepareDelays();

  // Any thread, while the engine processes: builds the overdrive stages for
  // the "Oversample Factor" selection and leaves them for the change hook
  // that applies it, so that hook allocates nothing. Thread-safe against the
  // engine's own thread; calls from several threads must be serialised by
  // the caller. No effect without a graph.
  void PrepareOversampling(int selection);
  // Not on the processing thread: frees the stages and rings the engine
  // replaced.
  void CollectRetired();
  // Sample rate and block size of the current graph, readable from any thread.
  int GraphSampleRate() const { return graphSampleRate_.load(std::memory_order_acquire); }
  int GraphBlockSize() const { return graphBlockSize_.load(std::memory_order_acquire); }

  // Clears every state of the graph and aligns the LFOs to the host timeline
  // at `samplePosition` (its absolute value is used).
  void ResetChain(double samplePosition);
  // Without allocating, what a freshly assembled graph starts with beyond
  // what ResetChain clears: the denormal guard's sign.
  void RestartChain();
  // Without allocating, at the start of the first block after the graph was
  // built or reset: the values set since take effect at once, as if the
  // graph had been built with them (no glide of spread, direction,
  // distance, overdrive or modulation depth), and the LFOs stand where
  // they stood at `samplePosition` at the rates set now.
  void SettleChain(double samplePosition);

  // Processing thread, once per block before ProcessBlock: the tracked head
  // rotation (renderer frame), composed with the "Yaw"/"Pitch" rotation so
  // that the scene turns by the parameters, then by the head's inverse.
  // Inactive: the parameters' rotation alone, exactly as without tracking.
  void SetHeadRotation(bool active, const Quaternion& head);

  // One processing block of n <= blockSize samples from the two double input
  // channels: the summed, DC-blocked wet signal goes to sumL[0..n) and
  // sumR[0..n). Without a graph the wet signal is silence.
  void ProcessBlock(const double* left, const double* right, float* sumL, float* sumR, int n);

  // The working rate and block size the graph was assembled for.
  int WorkingSampleRate() const { return sampleRate; }
  int WorkingBlockSize() const { return blockSize; }
  int OversampleFactor() const { return oversampleFactor; }
  double LastHostTempo() const { return hostTempo; }
  // Times the chain found its wet signal non-finite and cleared itself.
  int NonFiniteRecoveries() const { return nonFiniteRecoveries_; }
  int SourceDelay(int e) const { return sourceDelays[e]; }
  float ShelfA(int e) const { return shelfA[e]; }
  float ShelfB(int e) const { return shelfB[e]; }
  const ModulationSettings& Modulation(int e) const { return modulationSettings[e]; }
  const AllpassGains& Gains(int e) const { return allpassGains[e]; }
  const DynamicsSettings& Dynamics(int e) const { return dynamicsSettings[e]; }
  const FilterSettings& Filters(int e) const { return filterSettings[e]; }
  float SwirlAngle() const { return swirlAngle; }
  bool Muted(int s) const { return muted[s]; }
  bool Linked(int s) const { return linked[s]; }
  bool HrtfEnabled() const { return hrtfEnabled; }
  float ItdFactor() const { return itdFactor; }
  int SplitMode() const { return splitMode; }
  const std::array<float, 3>& RotationAngles() const { return rotationAngles; }
  const Vec3& Direction(int s) const { return direction[s]; }
  const StereoSpreader& Spreader(int s) const { return spreaders[s]; }
  FDNOvra* Network() { return network.get(); }

 private:
  struct Angles {
    float theta = 0.0f;  // polar angle from +z, radians
    float phi = 0.0f;    // azimuth, radians
  };

  // ---- parameter handling ----
  void GlobalParameterChanged(int index, double v);
  void SourceParameterChanged(int s, int k, double v);
  void ReadSourceParameters(int s);
  void UpdateDirection(int s);
  void ReapplySource(int s);
  void ReapplyEchoSettings(int e, int j);
  void LinkChanged(int s);
  void MuteChanged(int s, bool nowMuted);
  void UpdateRotation();
  void ApplyListenerRotation();
  void UpdatePositions();
  bool RebuildOverdriveStages();
  void InstallOverdriveStages(std::unique_ptr<OverdriveStageSet> set);
  void RetireOverdriveStages(std::unique_ptr<OverdriveStageSet> set);
  void ClearNetwork();

  void ConvertDelay(int e);
  void ConvertShelf(int e, int j);
  void ConvertModulation(int e, int j);
  void ConvertAllpassGains(int e, int j);
  void ConvertDynamics(int e, int j);
  void ConvertFilters(int e, int j);
  void ConvertResonance(int e, int j);
  void ConvertSwirl();
  void ApplyBinauralMode();
  void ApplyTremoloRate();
  void SetNetworkDelay(int e, int32_t delay);
  // Which of an echo source's settings SendToNetwork hands over.
  static constexpr uint8_t kSendShelf = 1, kSendModulation = 2, kSendGains = 4, kSendDynamics = 8, kSendFilters = 16;
  void SendToNetwork(int e, uint8_t what);
  void SendUnsent();
  void ApplyNetworkDelays();
  void PublishNetworkDelays();
  void RetireDelayStorage(std::unique_ptr<FDNOvra::DelayStorage> storage);

  // ---- graph assembly ----
  void Build();

  // ---- processing chain ----
  void ApplyTempo();
  void RecoverFromNonFinite(float* sumL, float* sumR, int n);

  double Parameter(int index) const { return host_.ParameterValue(index); }

  EngineHost& host_;
  bool graphComplete_ = false;
  bool rotationPending_ = false;
  bool positionPending_ = false;

  int sampleRate = 44100;
  int blockSize = 512;

  // Global mirrors. "Mix percent" and "Gain" belong to the owner's output
  // stage, which mirrors them itself.
  float swirlPercent = 0.0f;
  float tremoloHz = 0.0f;
  float yawDegrees = 0.0f;
  float pitchDegrees = 0.0f;
  std::array<float, 3> rotationAngles{};  // roll (always 0), pitch, yaw
  bool headActive_ = false;
  Quaternion head_;
  int splitMode = 0;
  int binauralMode = 0;
  bool hrtfEnabled = true;
  float itdFactor = 1.0f;
  int oversampleSelection = 0;
  int oversampleFactor = 4;
  double hostTempo = 0.0;
  // The host tempo each echo source's period was last computed with; a
  // synced source whose record differs from the host's tempo is re-applied
  // at the next block.
  std::array<double, kEchoSources> appliedTempo_{};
  bool dcOffsetSign = true;
  // While a batch of hooks runs, clears and echo-line delays are collected.
  bool batching_ = false;
  bool networkClearPending_ = false;
  bool preDelayResetPending_ = false;
  std::array<bool, kEchoSources> delayPending_{};
  // Settings converted in the batch and not yet handed to the network.
  std::array<uint8_t, kEchoSources> unsent_{};
  // Blocks the pending delays have waited for rings that fit (ApplyNetworkDelays).
  static constexpr int kMinDelayWaits = 32;
  bool realTimeBatch_ = false;
  int delayWaits_ = 0;
  // Set once PrepareDelays ran: delay changes are prepared on another thread.
  std::atomic<bool> preparing_{false};
  // The host tempo the delays were last computed with, for PrepareDelays.
  std::atomic<double> preparedTempo_{0.0};
  // The echo lines' delays, for PrepareDelays.
  std::array<std::atomic<int32_t>, kEchoSources> networkDelays_{};
  // Rings built by PrepareDelays, waiting for the change hooks.
  std::atomic<FDNOvra::DelayStorage*> preparedDelays_{nullptr};
  // Rings replaced on the processing thread, freed by CollectRetired.
  std::atomic<FDNOvra::DelayStorage*> retiredDelays_{nullptr};
  int nonFiniteRecoveries_ = 0;
  std::atomic<int> graphSampleRate_{0};
  std::atomic<int> graphBlockSize_{0};
  // The stages of the other oversampling factors the sample rate allows,
  // built with the graph (index: factor), so that a change of "Oversample
  // Factor" swaps stages instead of building them.
  std::array<std::unique_ptr<OverdriveStageSet>, 5> spareStages_;
  // Stages built by PrepareOversampling, waiting for the change hook.
  std::atomic<OverdriveStageSet*> preparedStages_{nullptr};
  // Stages replaced on the processing thread, freed by CollectRetired.
  std::atomic<OverdriveStageSet*> retiredStages_{nullptr};

  // Per-source mirrors.
  std::array<Angles, kSources> sourceAngles{};
  std::array<Vec3, kSources> direction{};
  std::array<float, kSources> distance{};
  std::array<int32_t, kSources> delayMs{};
  std::array<float, kSources> spread{};
  std::array<float, kSources> overdriveAmount{};
  std::bitset<kSources> muted;
  std::bitset<kSources> linked;
  std::array<float, kSources> modRate{}, modDepth{}, pitchShift{};
  std::array<float, kSources> feedbackStrength{}, feedbackDamp{};
  std::array<float, kSources> swell{}, blur{};
  std::array<float, kSources> attackBite{};
  std::array<int32_t, kSources> attackMs{};
  std::array<float, kSources> softclip{};
  std::array<float, kSources> lowCutKhz{}, highCutKhz{}, resonantKhz{}, resonantQ{};
  std::array<int32_t, kSources> tempoSync{}, forceMode{}, distanceMode{};

  // Settings handed to the echo network, per echo source.
  std::array<int32_t, kEchoSources> sourceDelays{};
  std::array<float, kEchoSources> shelfA{}, shelfB{};
  std::array<ModulationSettings, kEchoSources> modulationSettings{};
  std::array<AllpassGains, kEchoSources> allpassGains{};
  std::array<DynamicsSettings, kEchoSources> dynamicsSettings{};
  std::array<FilterSettings, kEchoSources> filterSettings{};
  float swirlAngle = 0.0f;

  // The processing graph.
  std::unique_ptr<QuickAMInterpIIR> tremoloL, tremoloR;
  std::unique_ptr<IIRFilterDelay> preDelayL, preDelayR;
  std::unique_ptr<FDNOvra> network;
  std::unique_ptr<OverdriveStage> overdriveStarL, overdriveStarR;
  std::array<std::unique_ptr<OverdriveStage>, kEchoSources> overdrive;
  std::unique_ptr<DCBlockIIR> dcBlockL, dcBlockR;
  std::unique_ptr<HRTFSet> hrtfSet;
  std::array<std::unique_ptr<HRTFIIR>, kSources> hrtfLeft, hrtfRight;
  std::array<StereoSpreader, kSources> spreaders{};
  FloatArray starL, starR, inL, inR, tapBuffer;
  // The binaural outputs of up to four echo sources, spread together in
  // SSE lanes before they are summed in source order.
  std::array<FloatArray, 4> laneL, laneR;
};

}  // namespace ovra
