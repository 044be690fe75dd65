#include "echo/FDNOvra.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "echo/SineTables.h"

namespace ovra {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kButterworthQ = 0.70710677f;

// Shares of 3960 taken by the outer and inner level of allpass 0, 1 and 2;
// the inner level of allpass 2 takes what is left (407 of 3960).
constexpr int kAllpassShare[5] = {616, 745, 663, 624, 905};

}  // namespace

int64_t FDNOvra::PowerOfTwoAbove(int64_t v) {
  int64_t size = 1;
  while (size <= v) size <<= 1;
  return size;
}

int FDNOvra::RingSize(int64_t v) {
  // Ring indices are int32; a ring of 2^30 floats (4 GiB) is already more
  // than any host tempo or delay parameter asks for.
  const int64_t size = PowerOfTwoAbove(v);
  if (size > (int64_t{1} << 30)) throw std::bad_alloc();
  return static_cast<int>(size);
}

std::array<std::array<int, 2>, FDNOvra::kAllpasses> FDNOvra::AllpassLengths(int32_t delay) {
  std::array<std::array<int, 2>, kAllpasses> lengths{};
  const double perShare = static_cast<double>(delay) * (1.0 / 3960.0);
  int sum = 0;
  for (int n = 0; n < 5; ++n) {
    const int length = std::max(10, static_cast<int>(static_cast<double>(kAllpassShare[n]) * perShare));
    lengths[n / 2][n % 2] = length;
    sum += length;
  }
  lengths[2][1] = std::max(10, delay - sum);
  return lengths;
}

FDNOvra::FDNOvra(std::span<const int32_t, kSources> delaysIn, std::span<const float, kSources> shelfAIn,
                 std::span<const float, kSources> shelfBIn, int blockSizeIn, int sampleRateIn, float swirlAngleIn,
                 std::span<const ModulationSettings, kSources> modulationIn,
                 std::span<const DynamicsSettings, kSources> dynamicsIn,
                 std::span<const FilterSettings, kSources> filtersIn, std::span<const AllpassGains, kSources> gainsIn,
                 int32_t reservedDelayIn) {
  UseAvxEncoding(true);
  for (int i = 0; i < kSources; ++i) delays[i] = delaysIn[i];
  blockSize = blockSizeIn;
  reservedDelay = std::max<int32_t>(0, reservedDelayIn);
  sampleRate = sampleRateIn;
  maxModDepth = static_cast<float>(0.05 * static_cast<double>(sampleRate));
  swirlAngle = swirlAngleIn;

  for (int i = 0; i < kSources; ++i) {
    SetModulation(modulationIn[i], i);
    modulation[i].depthCurrent = modulation[i].depthTarget;
    std::fill(std::begin(modulation[i].tapState), std::end(modulation[i].tapState), 0.0f);
  }
  SyncPhases(0.0);
  for (int i = 0; i < kSources; ++i) {
    SetDynamics(dynamicsIn[i], i);
    envSlow[i] = envFast[i] = 0.0f;
  }
  for (int i = 0; i < kSources; ++i) SetFilters(filtersIn[i], i);

  // The allpasses hold every length a delay up to the reserved one gives,
  // and the bypass history their longest chain.
  const AllpassReach reach = ReachUpTo(reservedDelay);
  for (int i = 0; i < kSources; ++i) {
    const auto lengths = AllpassLengths(delays[i]);
    const float gains[2] = {gainsIn[i].swellGain, gainsIn[i].blurGain};
    int64_t largest = 0;
    for (int l = 0; l < kAllpasses; ++l) {
      const int capacity = std::max(lengths[l][0], lengths[l][1]);
      auto& allpass = allpasses[i][l];
      allpass = std::make_unique<IIRFilterAllpassNested>(gains, lengths[l], capacity, blockSize, 0, true);
      // Each level grows on its own to the longest length it can be given.
      for (int m = 0; m < 2; ++m) {
        const int longest = reach.capacity[static_cast<size_t>(l)][static_cast<size_t>(m)];
        if (longest > capacity) {
          allpass->SetLength(m, longest);
          allpass->SetLength(m, lengths[l][m]);
        }
      }
      for (const IIRFilterAllpassNested* level = allpass.get(); level != nullptr; level = level->inner.get()) {
        largest = std::max<int64_t>(largest, level->outputHistory.size);
      }
    }
    SizeDiffusionHistory(i);
    const int64_t reserved = reach.total + largest + 8;
    if (reservedDelay > 0 && bypass[i].history.size < reserved) bypass[i].history.Allocate(RingSize(reserved));
  }
  ResetDiffusionBypass();  // the rings start silent

  for (int i = 0; i < kSources; ++i) {
    lines[i].Allocate(LineSize(delays[i]));
    lineReadIndex[i] = (lines[i].writeIndex - delays[i]) & lines[i].mask;
  }

  const int inputSize = InputLineSize();
  inputL.Resize(inputSize);
  inputR.Resize(inputSize);
  inputR.writeIndex = inputL.writeIndex;
  for (int i = 0; i < kSources; ++i) inputReadIndex[i] = (inputL.writeIndex - delays[i]) & inputL.mask;

  for (int i = 0; i < kSources; ++i) {
    shelfState[i] = 0.0f;
    SetFeedbackShelf(shelfAIn[i], shelfBIn[i], i);
  }
  SharedSineTables();  // built once per process, read-only afterwards
}

FDNOvra::~FDNOvra() {
  for (auto& chain : allpasses) {
    for (auto& allpass : chain) allpass.reset();
  }
}

int FDNOvra::LineSize(int32_t delay) const {
  return RingSize(static_cast<int64_t>(blockSize) + static_cast<int64_t>(std::ceil(maxModDepth)) +
                  std::max(delay, reservedDelay) + 8);
}

int FDNOvra::InputLineSize() const {
  int32_t longest = std::max(blockSize, reservedDelay);
  for (int32_t d : delays) longest = std::max(longest, d);
  return RingSize(static_cast<int64_t>(longest) + 7);
}

// The sizes LineSize, InputLineSize and the allpasses' growth give, without
// the limit.
int64_t FDNOvra::LineSizeFor(int32_t delay, int blockSizeIn, float maxModDepthIn) {
  return PowerOfTwoAbove(static_cast<int64_t>(blockSizeIn) + static_cast<int64_t>(std::ceil(maxModDepthIn)) + delay +
                         8);
}

int64_t FDNOvra::InputSizeFor(std::span<const int32_t, kSources> delaysIn, int blockSizeIn, int32_t reservedDelayIn) {
  int32_t longest = std::max(blockSizeIn, reservedDelayIn);
  for (int32_t d : delaysIn) longest = std::max(longest, d);
  return PowerOfTwoAbove(static_cast<int64_t>(longest) + 7);
}

int64_t FDNOvra::AllpassRingSize(int length, int extra) {
  return PowerOfTwoAbove(static_cast<int64_t>(length) + extra);
}

// The remainder length does not grow steadily with the delay, so every delay
// up to `reserved` is looked at.
FDNOvra::AllpassReach FDNOvra::ReachUpTo(int32_t reserved) {
  AllpassReach reach;
  for (int32_t d = 0; d <= reserved; ++d) {
    const auto lengths = AllpassLengths(d);
    int64_t total = 0;
    for (int l = 0; l < kAllpasses; ++l) {
      for (int m = 0; m < 2; ++m) {
        int& capacity = reach.capacity[static_cast<size_t>(l)][static_cast<size_t>(m)];
        capacity = std::max(capacity, lengths[l][m]);
        total += lengths[l][m];
      }
    }
    reach.total = std::max(reach.total, total);
  }
  return reach;
}

void FDNOvra::Process(float*& in, float*& out, int count) { ProcessStereo(in, in, out, count); }

void FDNOvra::Reset() {
  inputL.Clear();
  inputR.Clear();
  for (BufferCircular& line : lines) line.Clear();
  clearedAgo = -1;
  ResetStates(false);
}

void FDNOvra::ResetStates(bool rewound) {
  IIRFilter::Reset();
  for (int i = 0; i < kSources; ++i) {
    shelfState[i] = 0.0f;
    lowCut[i].Reset();
    highCut[i].Reset();
    resonant[i].Reset();
    envSlow[i] = envFast[i] = 0.0f;
    std::fill(std::begin(modulation[i].tapState), std::end(modulation[i].tapState), 0.0f);
    // A source that stays in the diffusion bypass has its allpass rings
    // rebuilt from the (cleared) history when it leaves, every slot of
    // them: they are not read before, so they are left as they are.
    // Rewound to index 0, the others' rings are zeroed only where they are
    // read before they are written (ClearAllpassRingsLazily).
    ringsClearedAgo[i] = -1;
    if (DiffusionStaysBypassed(i)) continue;
    if (rewound) {
      ClearAllpassRingsLazily(i);
    } else {
      for (auto& allpass : allpasses[i]) allpass->Reset();
    }
  }
  ResetDiffusionBypass();
}

// As the lines (ClearRingsLazily): with every index at 0, a level of length
// M reads, before writing them, only the last M slots of its rings. The rest
// is zeroed when the lengths change, the rings are read whole (entering the
// bypass, settling) or rewound (FinishAllpassClear); leaving the bypass
// writes every slot anyway.
void FDNOvra::ClearAllpassRingsLazily(int source) {
  ringsClearedAgo[source] = 0;
  for (int l = 0; l < kAllpasses; ++l) {
    IIRFilterAllpassNested* node = allpasses[source][l].get();
    for (int m = 0; m < 2; ++m, node = node ? node->inner.get() : nullptr) {
      if (!node) {
        ringDirty[source][l][m] = 0;
        continue;
      }
      const int64_t reach = static_cast<int64_t>(node->length) + 4;
      ringDirty[source][l][m] = ZeroTail(node->outputHistory, reach);
      ZeroTail(node->inputHistory, reach);
    }
  }
  // Anything deeper than two levels is cleared whole.
  for (auto& allpass : allpasses[source]) {
    if (allpass && allpass->inner && allpass->inner->inner) allpass->inner->inner->Reset();
  }
}

void FDNOvra::FinishAllpassClear(int source) {
  const int64_t done = ringsClearedAgo[source];
  if (done < 0) return;
  ringsClearedAgo[source] = -1;
  for (int l = 0; l < kAllpasses; ++l) {
    IIRFilterAllpassNested* node = allpasses[source][l].get();
    for (int m = 0; m < 2 && node; ++m, node = node->inner.get()) {
      const int32_t dirty = ringDirty[source][l][m];
      if (dirty <= done) continue;
      for (BufferCircular* ring : {&node->outputHistory, &node->inputHistory}) {
        std::fill(ring->data.data() + done, ring->data.data() + dirty, 0.0f);
      }
    }
  }
}

void FDNOvra::Clear(double samplePosition) {
  inputL.writeIndex = 0;
  inputR.writeIndex = 0;
  for (int i = 0; i < kSources; ++i) {
    // Unlike ResetPositions, the bypass is not left first: what it would
    // rebuild into the rings is silenced right after. A source that stays
    // in it restarts its count of samples run, so that leaving later
    // rebuilds the rings from index 0, where rewound rings would start.
    // One whose gains are no longer 0 would leave at the next block,
    // rebuilding its rings from a silent history: it is dropped instead, and
    // its rings are silenced with the others.
    DiffusionBypass& b = bypass[i];
    if (b.active && (b.stale ? !RestartDiffusionBypass(i) : !DiffusionGainsZero(i))) DropDiffusionBypass(i);
    if (b.active) b.elapsed = 0;
    lines[i].writeIndex = 0;
    lineReadIndex[i] = (0 - delays[i]) & lines[i].mask;
    inputReadIndex[i] = (0 - delays[i]) & inputL.mask;
    for (auto& allpass : allpasses[i]) allpass->ResetPositions();
  }
  SyncPhases(samplePosition);
  ClearRingsLazily();
  ResetStates(true);
}

// With every write index at 0, a ring read at most R samples behind its
// write index reads, before writing it, only its last R slots: they are
// zeroed now, and the rest is overwritten before anything reads it, unless
// a delay grows first (KeepReadable) or the ring is copied or rewound
// (FinishClear).
void FDNOvra::ClearRingsLazily() {
  clearedAgo = 0;
  for (int i = 0; i < kSources; ++i) dirtyLine[i] = ZeroTail(lines[i], LineReach(i));
  dirtyInput = ZeroTail(inputL, InputReach());
  ZeroTail(inputR, InputReach());
}

int32_t FDNOvra::ZeroTail(BufferCircular& ring, int64_t reach) {
  const int32_t keep = static_cast<int32_t>(std::max<int64_t>(0, ring.size - reach));
  std::fill(ring.data.data() + keep, ring.data.data() + ring.size, 0.0f);
  return keep;
}

// The tap reader reads a line up to its delay plus the modulation depth
// plus one sample behind the write index (the depth glides from its current
// value to its target, never beyond either); the input lines are read each
// source's delay behind. A few samples more for safety.
int64_t FDNOvra::LineReach(int source) const {
  const ModulationState& m = modulation[source];
  const float depth = std::max(m.depthCurrent, m.depthTarget);
  return static_cast<int64_t>(delays[source]) + static_cast<int64_t>(std::ceil(depth)) + 8;
}

int64_t FDNOvra::InputReach() const {
  int64_t longest = 0;
  for (int32_t d : delays) longest = std::max<int64_t>(longest, d);
  return longest + 8;
}

// Slots [clearedAgo, dirty) of a ring are still to be zeroed: they hold
// what was there before the clear, and are overwritten before anything
// reads them. A reach of R reads back to slot size - R + clearedAgo; what
// it would find unwritten is zeroed now.
void FDNOvra::KeepReadable() {
  if (clearedAgo < 0) return;
  auto keep = [&](BufferCircular& ring, int32_t& dirty, int64_t reach) {
    const int64_t bound = std::max<int64_t>(clearedAgo, ring.size - reach + clearedAgo);
    if (dirty > bound) {
      std::fill(ring.data.data() + bound, ring.data.data() + dirty, 0.0f);
      dirty = static_cast<int32_t>(bound);
    }
  };
  for (int i = 0; i < kSources; ++i) keep(lines[i], dirtyLine[i], LineReach(i));
  int32_t dirtyRight = dirtyInput;
  keep(inputL, dirtyInput, InputReach());
  keep(inputR, dirtyRight, InputReach());
}

void FDNOvra::FinishClear() {
  if (clearedAgo < 0) return;
  auto finish = [&](BufferCircular& ring, int32_t dirty) {
    if (dirty > clearedAgo) std::fill(ring.data.data() + clearedAgo, ring.data.data() + dirty, 0.0f);
  };
  for (int i = 0; i < kSources; ++i) finish(lines[i], dirtyLine[i]);
  finish(inputL, dirtyInput);
  finish(inputR, dirtyInput);
  clearedAgo = -1;
}

void FDNOvra::CountClearedSamples(int count) {
  for (int i = 0; i < kSources; ++i) {
    // In the bypass the rings stand still; leaving writes them whole.
    if (ringsClearedAgo[i] < 0 || bypass[i].active) continue;
    ringsClearedAgo[i] += count;
    int32_t dirty = 0;
    for (const auto& level : ringDirty[i]) dirty = std::max({dirty, level[0], level[1]});
    if (ringsClearedAgo[i] >= dirty) ringsClearedAgo[i] = -1;
  }
  if (clearedAgo < 0) return;
  clearedAgo += count;
  int32_t dirty = dirtyInput;
  for (int32_t d : dirtyLine) dirty = std::max(dirty, d);
  if (clearedAgo >= dirty) clearedAgo = -1;  // every slot written since
}

void FDNOvra::ResetPositions(double samplePosition) {
  FinishClear();  // rewound, the rings are read where a clear left them as they were
  for (int i = 0; i < kSources; ++i) FinishAllpassClear(i);
  inputL.writeIndex = 0;
  inputR.writeIndex = 0;
  // The bypass keeps the allpass rings' samples in its own history; they go
  // back into the rings first, which then keep them at new indices.
  SettleDiffusion();
  for (int i = 0; i < kSources; ++i) {
    bypass[i].settled = 0;
    lines[i].writeIndex = 0;
    lineReadIndex[i] = (0 - delays[i]) & lines[i].mask;
    inputReadIndex[i] = (0 - delays[i]) & inputL.mask;
    for (auto& allpass : allpasses[i]) allpass->ResetPositions();
  }
  SyncPhases(samplePosition);
}

void FDNOvra::SettleModulation() {
  for (auto& m : modulation) m.depthCurrent = m.depthTarget;
}

void FDNOvra::SyncPhases(double samplePosition) {
  // The host position is taken as a distance from the start of its timeline;
  // a negative (pre-roll) position would give a negative phase, which the
  // tap reader's triangle does not accept.
  const double x = std::fabs(samplePosition);
  for (auto& m : modulation) {
    const double cycles = static_cast<double>(m.phaseStep) * x / kTwoPi;
    m.phase = static_cast<float>((cycles - std::trunc(cycles)) * kTwoPi);
  }
}

namespace {

// The ring that BufferCircular::Resize(size) would leave: samples kept at
// their indices, new ones zero, the write index rewound only when it no
// longer fits. Built as a separate ring so that a failed allocation leaves
// the original untouched.
BufferCircular ResizedCopy(const BufferCircular& ring, int size) {
  BufferCircular resized;
  resized.Allocate(size);
  const int kept = std::min(ring.size, size);
  for (int n = 0; n < kept; ++n) resized.data[n] = ring.data[n];
  resized.writeIndex = ring.writeIndex >= 0 && ring.writeIndex < size ? ring.writeIndex : 0;
  return resized;
}

}  // namespace

// The echo line and the input lines are allocated before any member
// changes, so when an allocation fails (std::bad_alloc propagates) the
// network still runs on its previous delay. The allpass rings grow in place,
// last.
void FDNOvra::SetDelay(int32_t delay, int source) {
  if (source < 0 || source >= kSources) return;
  const bool changed = delay != delays[source];

  const bool lineResized = changed && LineSize(delay) != lines[source].size;
  int32_t longest = std::max(blockSize, reservedDelay);
  for (int j = 0; j < kSources; ++j) longest = std::max(longest, j == source ? delay : delays[j]);
  const int inputSize = RingSize(static_cast<int64_t>(longest) + 7);
  const bool inputResized = inputSize != inputL.size;
  // A resized ring is copied whole: what a clear left for later goes first.
  if (lineResized || inputResized) FinishClear();

  BufferCircular line;
  if (lineResized) line = ResizedCopy(lines[source], LineSize(delay));
  BufferCircular left, right;
  if (inputResized) {
    left = ResizedCopy(inputL, inputSize);
    right = ResizedCopy(inputR, inputSize);
  }

  // Nothing from here on allocates, except the allpass rings.
  if (lineResized) lines[source] = std::move(line);
  if (inputResized) {
    inputL = std::move(left);
    inputR = std::move(right);
    inputR.writeIndex = inputL.writeIndex;
  }
  delays[source] = delay;
  lineReadIndex[source] = (lines[source].writeIndex - delay) & lines[source].mask;
  for (int j = 0; j < kSources; ++j) inputReadIndex[j] = (inputL.writeIndex - delays[j]) & inputL.mask;
  KeepReadable();

  if (changed) {
    FinishAllpassClear(source);
    MarkDiffusionLengthsChanged(source);
    const auto lengths = AllpassLengths(delay);
    for (int l = 0; l < kAllpasses; ++l) {
      allpasses[source][l]->SetLength(0, lengths[l][0]);
      allpasses[source][l]->SetLength(1, lengths[l][1]);
    }
    SizeDiffusionHistory(source);
  }
}

namespace {

// A ring of `size` zeros; std::bad_alloc beyond 2^30 samples.
BufferCircular ZeroRing(int64_t size) {
  if (size > (int64_t{1} << 30)) throw std::bad_alloc();
  BufferCircular ring;
  ring.Allocate(static_cast<int>(size));
  return ring;
}

// Leaves in `ring` what BufferCircular::Resize(replacement.size) would,
// using replacement's zeros as the new storage; replacement receives the
// old storage.
void TakeResized(BufferCircular& ring, BufferCircular& replacement) {
  const int kept = std::min(ring.size, replacement.size);
  for (int n = 0; n < kept; ++n) replacement.data[n] = ring.data[n];
  replacement.writeIndex = ring.writeIndex >= 0 && ring.writeIndex < replacement.size ? ring.writeIndex : 0;
  std::swap(ring, replacement);
}

}  // namespace

std::unique_ptr<FDNOvra::DelayStorage> FDNOvra::PrepareDelays(std::span<const int32_t, kSources> delaysIn,
                                                              std::span<const bool, kSources> coveredIn,
                                                              std::span<const int32_t, kSources> current,
                                                              int blockSizeIn, int sampleRateIn,
                                                              int32_t reservedDelayIn) {
  auto storage = std::make_unique<DelayStorage>();
  const float modDepth = static_cast<float>(0.05 * static_cast<double>(sampleRateIn));
  const int32_t reserved = std::max<int32_t>(0, reservedDelayIn);
  for (int i = 0; i < kSources; ++i) {
    storage->delays[i] = coveredIn[i] ? delaysIn[i] : current[i];
    storage->covered[i] = coveredIn[i];
    if (!coveredIn[i] || delaysIn[i] == current[i]) continue;
    const int64_t lineSize = LineSizeFor(std::max(delaysIn[i], reserved), blockSizeIn, modDepth);
    if (lineSize != LineSizeFor(std::max(current[i], reserved), blockSizeIn, modDepth)) {
      storage->lines[i] = ZeroRing(lineSize);
    }
    // The allpasses and the bypass history were built for every delay up to
    // the reserved one, and never shrink.
    if (delaysIn[i] <= reserved) continue;
    // Whether an allpass level grows depends on the lengths it had before;
    // rings for every level are at hand.
    const auto lengths = AllpassLengths(delaysIn[i]);
    const auto before = AllpassLengths(current[i]);
    int64_t total = 0;
    int longest = 0;
    for (int l = 0; l < kAllpasses; ++l) {
      for (int m = 0; m < 2; ++m) {
        const int64_t size = AllpassRingSize(lengths[l][m], blockSizeIn);
        storage->allpassOutput[i][l][m] = ZeroRing(size);
        storage->allpassInput[i][l][m] = ZeroRing(size);
        total += lengths[l][m];
        longest = std::max({longest, lengths[l][m], before[l][m]});
      }
    }
    // The bypass history for the new lengths and the rings they are likely
    // to have; AdoptDelays takes it when it is at least what is needed.
    storage->diffusionHistory[i] = ZeroRing(PowerOfTwoAbove(total + AllpassRingSize(longest, blockSizeIn) + 8));
  }
  const int64_t inputSize = InputSizeFor(storage->delays, blockSizeIn, reserved);
  if (inputSize != InputSizeFor(current, blockSizeIn, reserved)) {
    storage->inputL = ZeroRing(inputSize);
    storage->inputR = ZeroRing(inputSize);
  }
  return storage;
}

bool FDNOvra::AdoptDelays(DelayStorage& storage) {
  // Every ring needed must be at hand before anything changes.
  for (int i = 0; i < kSources; ++i) {
    if (!storage.covered[i]) {
      if (storage.delays[i] != delays[i]) return false;
      continue;
    }
    const int32_t delay = storage.delays[i];
    if (delay == delays[i]) continue;
    const int64_t lineSize = LineSizeFor(std::max(delay, reservedDelay), blockSize, maxModDepth);
    if (lineSize != lines[i].size && lineSize != storage.lines[i].size) return false;
    const auto lengths = AllpassLengths(delay);
    bool bypassable = true;
    int64_t total = 0;
    int64_t largest = 0;
    for (int l = 0; l < kAllpasses; ++l) {
      const IIRFilterAllpassNested* outer = allpasses[i][l].get();
      bypassable = bypassable && outer != nullptr && !outer->isLeaf && outer->inner != nullptr &&
                   outer->inner->isLeaf && outer->pow2Indexing != 0 && outer->inner->pow2Indexing != 0;
      const IIRFilterAllpassNested* node = outer;
      for (int m = 0; m < 2 && node != nullptr; ++m, node = node->inner.get()) {
        int64_t size = node->outputHistory.size;
        if (node->capacity < lengths[l][m]) {
          size = AllpassRingSize(lengths[l][m], node->extra);
          if (size != node->outputHistory.size &&
              (size != storage.allpassOutput[i][l][m].size || size != storage.allpassInput[i][l][m].size)) {
            return false;
          }
        }
        total += lengths[l][m];
        largest = std::max(largest, size);
      }
    }
    // What SizeDiffusionHistory will ask for.
    const int64_t needed = total + largest + 8;
    if (bypassable && bypass[i].history.size < needed && storage.diffusionHistory[i].size < needed) return false;
  }
  const int64_t inputSize = InputSizeFor(storage.delays, blockSize, reservedDelay);
  const bool inputResized = inputSize != inputL.size;
  if (inputResized && (inputSize != storage.inputL.size || inputSize != storage.inputR.size)) return false;

  // From here on nothing allocates or frees: storage is swapped in. A
  // resized ring is copied whole: what a clear left for later goes first.
  bool anyResized = inputResized;
  for (int i = 0; i < kSources; ++i) {
    const int32_t delay = storage.delays[i];
    anyResized = anyResized || (storage.covered[i] && delay != delays[i] &&
                                LineSizeFor(std::max(delay, reservedDelay), blockSize, maxModDepth) != lines[i].size);
  }
  if (anyResized) FinishClear();
  for (int i = 0; i < kSources; ++i) {
    const int32_t delay = storage.delays[i];
    if (!storage.covered[i]) continue;
    if (delay != delays[i]) {
      if (LineSizeFor(std::max(delay, reservedDelay), blockSize, maxModDepth) != lines[i].size) {
        TakeResized(lines[i], storage.lines[i]);
      }
      // IIRFilterAllpassNested::SetLength, the growing levels taking the
      // prepared rings.
      FinishAllpassClear(i);
      MarkDiffusionLengthsChanged(i);
      const auto lengths = AllpassLengths(delay);
      for (int l = 0; l < kAllpasses; ++l) {
        IIRFilterAllpassNested* node = allpasses[i][l].get();
        for (int m = 0; m < 2 && node != nullptr; ++m, node = node->inner.get()) {
          const int M = lengths[l][m];
          if (node->capacity >= M) {
            node->length = M;
            continue;
          }
          if (AllpassRingSize(M, node->extra) != node->outputHistory.size) {
            TakeResized(node->outputHistory, storage.allpassOutput[i][l][m]);
            TakeResized(node->inputHistory, storage.allpassInput[i][l][m]);
          }
          node->inputHistory.writeIndex = node->outputHistory.writeIndex;
          node->capacity = M;
          node->length = M;
        }
      }
      AdoptDiffusionHistory(i, storage.diffusionHistory[i]);
    }
    delays[i] = delay;
    lineReadIndex[i] = (lines[i].writeIndex - delay) & lines[i].mask;
  }
  if (inputResized) {
    TakeResized(inputL, storage.inputL);
    TakeResized(inputR, storage.inputR);
    inputR.writeIndex = inputL.writeIndex;
  }
  for (int j = 0; j < kSources; ++j) inputReadIndex[j] = (inputL.writeIndex - delays[j]) & inputL.mask;
  KeepReadable();
  return true;
}

bool FDNOvra::SetDelaysInPlace(std::span<const int32_t, kSources> wanted) {
  // Storage without rings: taken only when no ring is needed.
  DelayStorage none;
  for (int i = 0; i < kSources; ++i) {
    none.delays[i] = wanted[i];
    none.covered[i] = true;
  }
  return AdoptDelays(none);
}

void FDNOvra::SetFeedbackShelf(float a, float b, int source) {
  if (source < 0 || source >= kSources) return;
  shelfA[source] = a;
  shelfB[source] = b;
  StoreLaneConstants(source);
}

void FDNOvra::SetModulation(const ModulationSettings& settings, int source) {
  if (source < 0 || source >= kSources) return;
  ModulationState& m = modulation[source];
  const float s = settings.pitchShift;
  m.windowOffset = (s + 1.0f) * 0.25f;
  m.shiftAmount = std::fabs(s);
  m.dryWeight = 1.0f - std::fabs(s);
  // Shifting down runs the LFO slower, so each tap's rising delay lasts
  // long enough for its window.
  double step = kTwoPi / static_cast<double>(sampleRate) * static_cast<double>(settings.rate);
  if (s < 0.0f) step /= static_cast<double>(std::fabs(s)) + 1.0;
  m.phaseStep = static_cast<float>(step);
  m.depthTarget = maxModDepth * settings.depth;
  StoreLaneConstants(source);
  KeepReadable();
}

void FDNOvra::SetDynamics(const DynamicsSettings& settings, int source) {
  if (source < 0 || source >= kSources) return;
  DynamicsCoefficients& d = dynamics[source];
  const double y = settings.biteFactor;
  const float z = settings.softclipFactor;
  // 60 dB of decay in attackSeconds.
  const float samples = static_cast<float>(sampleRate) * settings.attackSeconds;
  const double c = 1.0 - std::pow(10.0, -3.0 / static_cast<double>(samples));
  d.envCoef = static_cast<float>(c);
  d.releaseCoef = static_cast<float>(c);
  d.attackCoef = c / y <= 1.0 ? static_cast<float>(c / y) : 1.0f;
  d.makeup = 1.0 / y < 1.0 ? static_cast<float>(1.0 / y) : 1.0f;
  d.invLevel = 1.0f / z;
  d.level = z;
  d.level2 = z * z;
  d.level3 = z * z * z;
  StoreLaneConstants(source);
}

void FDNOvra::SetFilters(const FilterSettings& settings, int source) {
  if (source < 0 || source >= kSources) return;
  const float fs = static_cast<float>(sampleRate);
  lowCut[source].Design(BiquadType::HighPass, 0.0f, settings.lowCutHz, fs, kButterworthQ, false);
  highCut[source].Design(BiquadType::LowPass, 0.0f, settings.highCutHz, fs, kButterworthQ, false);
  resonant[source].Design(BiquadType::BandPass, 0.0f, settings.resonantHz, fs, settings.resonantQ, false);
  StoreLaneConstants(source);
}

void FDNOvra::SetAllpassGains(const AllpassGains& gains, int source) {
  if (source < 0 || source >= kSources) return;
  for (auto& allpass : allpasses[source]) {
    if (!allpass) continue;
    allpass->SetGain(0, gains.swellGain);
    allpass->SetGain(1, gains.blurGain);
  }
}

void FDNOvra::SetSwirlAngle(float angle) { swirlAngle = angle; }

void FDNOvra::StoreLaneConstants(int source) {
  const int g = source / 4;
  const int j = source % 4;
  LaneConstants& c = lanes;
  c.shelfA[g][j] = shelfA[source];
  c.shelfB[g][j] = shelfB[source];

  const DynamicsCoefficients& d = dynamics[source];
  c.envCoef[g][j] = d.envCoef;
  c.attackCoef[g][j] = d.attackCoef;
  c.releaseCoef[g][j] = d.releaseCoef;
  c.makeup[g][j] = d.makeup;
  c.invLevel[g][j] = d.invLevel;
  c.level[g][j] = d.level;
  c.negLevel[g][j] = -d.level;
  c.level2[g][j] = d.level2;
  c.level3[g][j] = d.level3;

  c.lowB0[g][j] = lowCut[source].b0;
  c.lowB1[g][j] = lowCut[source].b1;
  c.lowA1[g][j] = lowCut[source].a1;
  c.lowA2[g][j] = lowCut[source].a2;
  c.highB0[g][j] = highCut[source].b0;
  c.highB1[g][j] = highCut[source].b1;
  c.highA1[g][j] = highCut[source].a1;
  c.highA2[g][j] = highCut[source].a2;
  c.resB0[g][j] = resonant[source].b0;
  c.resA1[g][j] = resonant[source].a1;
  c.resA2[g][j] = resonant[source].a2;

  const ModulationState& m = modulation[source];
  for (int k = 0; k < 4; ++k) {
    c.windowOffset[source][k] = m.windowOffset;
    c.shiftAmount[source][k] = m.shiftAmount;
    c.dryWeight[source][k] = k == 0 ? m.dryWeight : 0.0f;
  }
}

std::size_t FDNOvra::MemoryBytes() const {
  auto ringBytes = [](const BufferCircular& ring) {
    return static_cast<std::size_t>(ring.data.capacity()) * sizeof(float);
  };
  std::size_t bytes = sizeof(*this) + ringBytes(inputL) + ringBytes(inputR);
  for (int i = 0; i < kSources; ++i) {
    bytes += ringBytes(lines[i]) + ringBytes(bypass[i].history);
    for (const auto& allpass : allpasses[i]) {
      for (const IIRFilterAllpassNested* level = allpass.get(); level != nullptr; level = level->inner.get()) {
        bytes += sizeof(IIRFilterAllpassNested) + ringBytes(level->inputHistory) + ringBytes(level->outputHistory);
      }
    }
  }
  return bytes;
}

}  // namespace ovra
