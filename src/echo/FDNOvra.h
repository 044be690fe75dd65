#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/BufferCircular.h"
#include "dsp/IIRFilter.h"
#include "dsp/IIRFilterAllpassNested.h"
#include "dsp/IIRFilterBiquad.h"
#include "echo/SourceSettings.h"

namespace ovra {

// LFO and tap-reader state of one echo source.
struct ModulationState {
  float phase = 0.0f;                            // radians, in [0, 2 pi] between blocks
  float phaseStep = 0.0f;                        // radians per sample
  float depthTarget = 0.0f;                      // samples
  float depthCurrent = 0.0f;                     // samples, glides to depthTarget
  float windowOffset = 0.25f;                    // (s + 1) / 4 for pitch-shift balance s
  float shiftAmount = 0.0f;                      // |s|
  float dryWeight = 1.0f;                        // 1 - |s|
  float tapState[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the four allpass interpolators
};

// Attack-envelope and soft-clip constants of one echo source.
struct DynamicsCoefficients {
  float envCoef = 0.0f;      // c
  float attackCoef = 0.0f;   // min(c / y, 1)
  float releaseCoef = 0.0f;  // c
  float makeup = 1.0f;       // min(1 / y, 1)
  float invLevel = 1.0f;     // 1 / z
  float level = 1.0f;        // z
  float level2 = 1.0f;       // z^2
  float level3 = 1.0f;       // z^3
};

// The four-sample loops have a second build for processors with AVX, chosen
// at run time: the loop with everything it calls in its file built in.
// Left out on Windows, where the compiler cannot keep 32-byte vectors
// aligned on the stack.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define OVRA_AVX_ENCODING 1
#define OVRA_AVX_LOOP __attribute__((target("avx"), flatten, noinline))
#else
#define OVRA_AVX_ENCODING 0
#define OVRA_AVX_LOOP
#endif

// Which loop ProcessStereo runs.
enum class EchoProcessingPath {
  OneSample,        // the reference: one sample at a time through all eight sources
  FourSample,       // groups of four samples, four sources per SSE operation, reciprocal estimates
  FourSampleExact,  // the four-sample loop with exact divisions: equals OneSample bit for bit
};

// The echo network: eight recirculating echo lines, each read back through a
// modulated four-tap reader with pitch-shift windows, mixed by the swirl
// rotation, added to the delayed input, then shaped by a feedback shelf,
// three biquads, an attack envelope and a soft clipper and diffused by three
// nested allpasses before it is written back. What source i writes into
// lines[i] is that source's output, at one eighth of the outside level.
//
// Configuration (construction, the Set... operations) may allocate;
// ProcessStereo, Reset, ResetPositions and SyncPhases never do.
class alignas(16) FDNOvra final : public IIRFilter {
 public:
  static constexpr int kSources = 8;
  static constexpr int kAllpasses = 3;

  FDNOvra(std::span<const int32_t, kSources> delays, std::span<const float, kSources> shelfA,
          std::span<const float, kSources> shelfB, int blockSize, int sampleRate, float swirlAngle,
          std::span<const ModulationSettings, kSources> modulation,
          std::span<const DynamicsSettings, kSources> dynamics, std::span<const FilterSettings, kSources> filters,
          std::span<const AllpassGains, kSources> gains, int32_t reservedDelay = 0);
  ~FDNOvra() override;

  // Runs count (0 ... blockSize) samples. inL feeds sources 4 ... 7, inR
  // sources 0 ... 3; outSum receives the sum of the eight sources' new
  // samples. outSum may be inL or inR.
  void ProcessStereo(const float* inL, const float* inR, float* outSum, int count);

  // Slot 1: ProcessStereo(in, in, out, count).
  void Process(float*& in, float*& out, int count) override;
  // Slot 3: silences every ring, filter, envelope and interpolator; phases,
  // depths, indices and settings are kept.
  void Reset() override;

  // Rewinds every ring index to 0 (contents kept) and aligns the LFOs to the
  // host's sample position.
  void ResetPositions(double samplePosition);
  // ResetPositions(samplePosition), then Reset(), with the same output but
  // less work: the allpass rings of the diffusion bypass are not brought up
  // to date first (they are silenced anyway), and the slots of the echo and
  // input lines that are written before they are read keep their old
  // samples until then.
  void Clear(double samplePosition);
  // Gives every LFO the phase it would have after running since sample 0.
  void SyncPhases(double samplePosition);
  // Every modulation depth at its target at once, as when the network was
  // built with its settings (no glide from earlier ones).
  void SettleModulation();

  // Setting operations (each updates the plain and the four-lane constants).
  // Every ring is sized for at least reservedDelay (a construction argument),
  // so a delay up to it changes lengths and read positions only and never
  // allocates; a longer one grows the rings it needs.
  void SetDelay(int32_t delay, int source);
  // SetDelay(delays[i], i) for every source whose delay differs, when none
  // of them needs a ring the network does not have: returns false, with
  // nothing changed, otherwise. Never allocates.
  bool SetDelaysInPlace(std::span<const int32_t, kSources> delays);
  int32_t ReservedDelay() const { return reservedDelay; }

  // Rings for new delays, built where allocating is allowed (PrepareDelays)
  // and taken over by the processing thread (AdoptDelays) without
  // allocating. After AdoptDelays the storage holds the rings it replaced,
  // for the owner to free away from the processing thread.
  struct DelayStorage {
    int32_t delays[kSources] = {};   // every source's delay after adoption
    bool covered[kSources] = {};     // the sources whose delay is set
    BufferCircular lines[kSources];  // empty where the line keeps its size
    BufferCircular inputL, inputR;   // empty where the input lines keep theirs
    // Both rings of level m of allpass l of a covered source.
    BufferCircular allpassOutput[kSources][kAllpasses][2];
    BufferCircular allpassInput[kSources][kAllpasses][2];
    // The diffusion bypass's history, for a source whose history must grow.
    BufferCircular diffusionHistory[kSources];
    DelayStorage* next = nullptr;  // free for the owner's lists
    double tag = 0.0;              // free for the owner's notes
  };
  // Any thread: the storage a network of (blockSize, sampleRate,
  // reservedDelay) whose sources now have the delays `current` needs to take
  // `delays` for the covered sources. Throws std::bad_alloc.
  static std::unique_ptr<DelayStorage> PrepareDelays(std::span<const int32_t, kSources> delays,
                                                     std::span<const bool, kSources> covered,
                                                     std::span<const int32_t, kSources> current, int blockSize,
                                                     int sampleRate, int32_t reservedDelay = 0);
  // SetDelay(storage.delays[i], i) for every covered source i in turn,
  // without allocating; the input lines are resized once, to their final
  // size. False, with nothing changed, when the storage does not hold every
  // ring that needs (the network's delays are not those it was prepared
  // for, or the uncovered sources' delays differ from storage.delays).
  bool AdoptDelays(DelayStorage& storage);
  void SetFeedbackShelf(float a, float b, int source);
  void SetModulation(const ModulationSettings& settings, int source);
  void SetDynamics(const DynamicsSettings& settings, int source);
  void SetFilters(const FilterSettings& settings, int source);
  void SetAllpassGains(const AllpassGains& gains, int source);
  void SetSwirlAngle(float angle);

  // OneSample also turns off the diffusion bypass (below), so that loop
  // stays the plain reference.
  void SetProcessingPath(EchoProcessingPath path) { processingPath = path; }
  EchoProcessingPath ProcessingPath() const { return processingPath; }

  // The four-sample loops built a second time for processors with AVX: the
  // same operations per lane in the same order (the tap readers take two
  // samples per operation, the source chains all eight sources), so the
  // same samples. On where the processor has AVX (and the build supports
  // it); returns whether it is now in use.
  bool UseAvxEncoding(bool on);
  bool AvxEncoding() const { return avxEncoding; }

  // The echo line of a source: after ProcessStereo its newest count samples
  // are that source's output for the block.
  BufferCircular& Line(int source) { return lines[source]; }
  const BufferCircular& Line(int source) const { return lines[source]; }

  // Read access for the core, tests and tools.
  int32_t Delay(int source) const { return delays[source]; }
  int SampleRate() const { return sampleRate; }
  int BlockSize() const { return blockSize; }
  float MaxModDepth() const { return maxModDepth; }
  float SwirlAngle() const { return swirlAngle; }
  const ModulationState& Modulation(int source) const { return modulation[source]; }
  const DynamicsCoefficients& Dynamics(int source) const { return dynamics[source]; }
  float ShelfA(int source) const { return shelfA[source]; }
  float ShelfB(int source) const { return shelfB[source]; }
  const IIRFilterBiquad& LowCut(int source) const { return lowCut[source]; }
  const IIRFilterBiquad& HighCut(int source) const { return highCut[source]; }
  const IIRFilterBiquad& Resonant(int source) const { return resonant[source]; }
  const IIRFilterAllpassNested& Allpass(int source, int index) const { return *allpasses[source][index]; }
  const BufferCircular& InputLine(int channel) const { return channel == 0 ? inputL : inputR; }
  int LineReadIndex(int source) const { return lineReadIndex[source]; }
  int InputReadIndex(int source) const { return inputReadIndex[source]; }

  // True while source's diffusion runs as one delay (all six allpass gains
  // 0; see DiffusionBypass). Its allpass rings are then brought up to date
  // only when it leaves the bypass, or by SettleDiffusion.
  bool DiffusionBypassed(int source) const { return bypass[source].active; }
  // Leaves the bypass everywhere, so that every allpass ring holds what
  // running the allpasses would have left in it.
  void SettleDiffusion();

  // Bytes held by the network (the object and every ring it owns); the
  // shared sine and cosine tables are not included.
  std::size_t MemoryBytes() const;

  // Length of level m (0 outer, 1 inner) of diffusion allpass l for delay D:
  // the six lengths share D in the proportions 616, 745, 663, 624, 905 and
  // the remainder, each at least 10.
  static std::array<std::array<int, 2>, kAllpasses> AllpassLengths(int32_t delay);
  // Smallest power of two strictly greater than v.
  static int64_t PowerOfTwoAbove(int64_t v);

 private:
  // PowerOfTwoAbove(v) as a ring size; throws std::bad_alloc beyond 2^30.
  static int RingSize(int64_t v);
  static int64_t LineSizeFor(int32_t delay, int blockSize, float maxModDepth);
  static int64_t InputSizeFor(std::span<const int32_t, kSources> delays, int blockSize, int32_t reservedDelay);
  // For every delay up to `reserved`: the largest length of each level
  // ([allpass][outer, inner]), and the largest sum of the six lengths.
  struct AllpassReach {
    std::array<std::array<int, 2>, kAllpasses> capacity{};
    int64_t total = 0;
  };
  static AllpassReach ReachUpTo(int32_t reserved);
  static int64_t AllpassRingSize(int length, int blockSize);
  int LineSize(int32_t delay) const;
  int InputLineSize() const;
  void StoreLaneConstants(int source);

  void BlockStart();
  void BlockEnd();

  // Reset without the echo and input lines; `rewound`: every index is at 0,
  // so the allpass rings may be cleared lazily.
  void ResetStates(bool rewound);
  void ClearAllpassRingsLazily(int source);
  void FinishAllpassClear(int source);
  // Clearing the echo and input lines after every write index went to 0:
  // only what is read before it is written is zeroed at once (see
  // ClearRingsLazily); the rest follows as far as a longer delay needs it
  // (KeepReadable), or all of it before a ring is copied or rewound
  // (FinishClear).
  void ClearRingsLazily();
  static int32_t ZeroTail(BufferCircular& ring, int64_t reach);
  int64_t LineReach(int source) const;
  int64_t InputReach() const;
  void KeepReadable();
  void FinishClear();
  void CountClearedSamples(int count);

  // Diffusion bypass. With gain 0 at every level, each nested allpass is a
  // delay of the sum of its two lengths, so a source's three allpasses delay
  // its chain output by T, the sum of all six lengths. While a source's
  // gains are 0 and its allpass rings hold a zero-gain history (everything
  // in them written with gains 0 and the current lengths), it writes its
  // diffusion input into `history` and reads it back T samples later: one
  // read and one write per sample instead of four of each per level. The
  // allpass rings are left as they are; on leaving, every slot is rebuilt
  // from `history` as the allpasses would have written it, so a later gain
  // change continues exactly as if they had run all along. Entering fills
  // `history` from the rings the same way round.
  struct DiffusionBypass {
    BufferCircular history;  // diffusion input; power-of-two size >= T + longest allpass ring
    int32_t delay = 0;       // T
    // Samples run since the rings last held anything but a zero-gain
    // history; the bypass may start once it covers every ring plus its
    // delay.
    int64_t settled = 0;
    int32_t elapsed = 0;  // samples run in the bypass, modulo 2^30 (ring indices to advance on leaving)
    bool active = false;
    // The lengths changed during the bypass: it ends at the next block (or
    // is dropped by a reset), rebuilding the rings with what it ran with.
    bool stale = false;
    // The rings are silent and nothing has run since: entering needs no
    // history from them.
    bool silent = false;
    // What a clear of the history left for later (ClearDiffusionHistory):
    // `pendingLength` slots from `pendingStart`, which the writes reach
    // after `pendingGap` samples, and the samples written into the history
    // since.
    int32_t pendingStart = 0;
    int32_t pendingLength = 0;
    int32_t pendingGap = 0;
    int64_t pendingWritten = 0;
    // Lengths and ring sizes of the levels while in the bypass: [allpass][outer, inner].
    int32_t lengths[kAllpasses][2] = {};
    int32_t sizes[kAllpasses][2] = {};
  };
  bool DiffusionGainsZero(int source) const;
  // In the bypass, and staying there through a reset (its lengths are the
  // ones it runs with).
  bool DiffusionStaysBypassed(int source) const;
  int64_t DiffusionSettleSamples(int source) const;
  int64_t DiffusionHistoryNeeded(int source) const;
  void SizeDiffusionHistory(int source);
  void AdoptDiffusionHistory(int source, BufferCircular& prepared);
  void UpdateDiffusionBypass();
  void CountDiffusionSamples(int count);
  void ResetDiffusionBypass();
  void EnterDiffusionBypass(int source);
  void LeaveDiffusionBypass(int source);
  void DropDiffusionBypass(int source);
  bool RestartDiffusionBypass(int source);
  void ClearDiffusionHistory(int source);
  void FinishHistoryClear(int source);
  static void ZeroHistory(BufferCircular& h, int64_t start, int64_t length);
  void MarkDiffusionLengthsChanged(int source);
  float BypassDiffusion(int source, float x);
  __m128 BypassDiffusion4(int source, __m128 x);
  void ProcessSampleReference(float inL, float inR, float& outSum);
  template <bool kEstimate, bool kAvx = false>
  void ProcessGroupsOfFour(const float* inL, const float* inR, float* outSum, int groups);
  template <bool kEstimate>
  OVRA_AVX_LOOP void ProcessGroupsOfFourAvx(const float* inL, const float* inR, float* outSum, int groups);
  // The stages of the four-sample loop, over one set of locals.
  struct GroupState;
  void LoadGroupState(GroupState& s);
  void StoreGroupState(const GroupState& s);
  void WriteInputGroup(GroupState& s, const float* inL, const float* inR);
  template <bool kEstimate>
  void ReadStillTaps(GroupState& s, int source);
  template <bool kEstimate>
  void ReadMovingTaps(GroupState& s, int source);
  // The tap positions of the source's next four samples; advances its phase.
  void AdvanceTapPositions(GroupState& s, int source, float positions[4]);
#if OVRA_AVX_ENCODING
  template <bool kEstimate>
  __attribute__((target("avx"))) void ReadMovingTapsAvx(GroupState& s, int source);
  template <bool kEstimate>
  __attribute__((target("avx"))) void RunSourceChainsAvx(GroupState& s);
#endif
  void SwirlGroup(GroupState& s);
  template <bool kEstimate>
  void RunSourceChains(GroupState& s);
  void DiffuseAndWrite(GroupState& s, float* outSum);
  bool FourSampleSafe() const;

  int32_t sampleRate = 0;
  int32_t blockSize = 0;
  int32_t reservedDelay = 0;  // every ring holds at least this delay
  float maxModDepth = 0.0f;
  float swirlAngle = 0.0f;
  EchoProcessingPath processingPath = EchoProcessingPath::FourSample;
  bool avxEncoding = false;  // set by the constructor where available

  // Samples written since a lazy clear of the lines (-1: none pending), and
  // per ring where the slots still to be zeroed end (they start at
  // clearedAgo). Both input lines share one.
  int64_t clearedAgo = -1;
  int32_t dirtyLine[kSources] = {};
  int32_t dirtyInput = 0;
  // The same for each source's allpass rings ([allpass][outer, inner]),
  // counted while the rings run (not in the bypass).
  int64_t ringsClearedAgo[kSources] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t ringDirty[kSources][kAllpasses][2] = {};

  BufferCircular inputL;  // first input channel, feeds sources 4 ... 7
  BufferCircular inputR;  // second input channel, feeds sources 0 ... 3
  int32_t delays[kSources] = {};
  int32_t lineReadIndex[kSources] = {};
  int32_t inputReadIndex[kSources] = {};
  BufferCircular lines[kSources];
  ModulationState modulation[kSources];
  float shelfA[kSources] = {};
  float shelfB[kSources] = {};
  float shelfState[kSources] = {};
  IIRFilterBiquad lowCut[kSources];
  IIRFilterBiquad highCut[kSources];
  IIRFilterBiquad resonant[kSources];
  DynamicsCoefficients dynamics[kSources];
  float envSlow[kSources] = {};
  float envFast[kSources] = {};
  std::unique_ptr<IIRFilterAllpassNested> allpasses[kSources][kAllpasses];
  DiffusionBypass bypass[kSources];
  float tapOut[kSources] = {};
  float mixOut[kSources] = {};

  // Per-block temporaries.
  float phaseInc[kSources] = {};
  float depthRamp[kSources] = {};
  float swirlCos = 1.0f;
  float swirlSin = 0.0f;

  // Four-lane copies of the per-source constants. Source-chain constants are
  // transposed into two groups, lane j of group g holding source 4g + j.
  // The tap-reader constants hold one source per row with the taps in lanes.
  struct LaneConstants {
    alignas(16) float shelfA[2][4];
    alignas(16) float shelfB[2][4];
    alignas(16) float envCoef[2][4];
    alignas(16) float attackCoef[2][4];
    alignas(16) float releaseCoef[2][4];
    alignas(16) float makeup[2][4];
    alignas(16) float invLevel[2][4];
    alignas(16) float level[2][4];
    alignas(16) float negLevel[2][4];
    alignas(16) float level2[2][4];
    alignas(16) float level3[2][4];
    // lowCut and highCut: b2 equals b0 by their design.
    alignas(16) float lowB0[2][4], lowB1[2][4], lowA1[2][4], lowA2[2][4];
    alignas(16) float highB0[2][4], highB1[2][4], highA1[2][4], highA2[2][4];
    // resonant: b1 is 0 and b2 is -b0 by its design.
    alignas(16) float resB0[2][4], resA1[2][4], resA2[2][4];
    // Tap reader, per source: windowOffset and shiftAmount in every lane,
    // {dryWeight, 0, 0, 0}.
    alignas(16) float windowOffset[kSources][4];
    alignas(16) float shiftAmount[kSources][4];
    alignas(16) float dryWeight[kSources][4];
  };
  LaneConstants lanes = {};
};

}  // namespace ovra
