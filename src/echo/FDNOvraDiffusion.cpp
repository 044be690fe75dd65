// The diffusion bypass of the echo network: a source whose allpass gains are
// all 0 runs its three nested allpasses as the one delay they then are.

#include <algorithm>
#include <limits>
#include <utility>

#include "dsp/Simd.h"
#include "echo/FDNOvra.h"

namespace ovra {

namespace {

constexpr int32_t kElapsedMask = (1 << 30) - 1;  // every ring size divides 2^30

// After a reset every ring is silent, which is a zero-gain history for any
// lengths: the bypass may start at once.
constexpr int64_t kSettledAlready = std::numeric_limits<int64_t>::max() / 2;

bool IsBypassableShape(const IIRFilterAllpassNested& outer) {
  const IIRFilterAllpassNested* inner = outer.inner.get();
  return !outer.isLeaf && inner != nullptr && inner->isLeaf && outer.pow2Indexing != 0 && inner->pow2Indexing != 0;
}

// Visits every slot of a power-of-two ring with the age of its sample: slot
// (w - k) & (size - 1) holds the sample written k samples ago, k = 1 ...
// size. fn(slot, k).
template <typename Fn>
void ForEachSlot(int size, int writeIndex, Fn fn) {
  const int mask = size - 1;
  for (int k = 1; k <= size; ++k) fn((writeIndex - k) & mask, k);
}

}  // namespace

bool FDNOvra::DiffusionGainsZero(int source) const {
  for (const auto& allpass : allpasses[source]) {
    if (!allpass || !IsBypassableShape(*allpass)) return false;
    if (allpass->gain != 0.0f || allpass->inner->gain != 0.0f) return false;
  }
  return true;
}

// Every ring slot must hold a sample written with gains 0: the rings cover
// their size, and what the inner level wrote reaches back its length further
// (through what the outer level read); twice the largest ring covers both.
int64_t FDNOvra::DiffusionSettleSamples(int source) const {
  int64_t largest = 0;
  for (const auto& allpass : allpasses[source]) {
    largest = std::max<int64_t>(largest, allpass->outputHistory.size);
    largest = std::max<int64_t>(largest, allpass->inner->outputHistory.size);
  }
  return 2 * largest;
}

// T plus the largest ring: the reach of every slot the bypass rebuilds.
int64_t FDNOvra::DiffusionHistoryNeeded(int source) const {
  int64_t total = 0;
  int64_t largest = 0;
  for (const auto& allpass : allpasses[source]) {
    total += allpass->length + allpass->inner->length;
    largest = std::max<int64_t>(largest, allpass->outputHistory.size);
    largest = std::max<int64_t>(largest, allpass->inner->outputHistory.size);
  }
  return total + largest + 8;
}

void FDNOvra::SizeDiffusionHistory(int source) {
  DiffusionBypass& b = bypass[source];
  if (!b.silent) b.settled = 0;
  for (const auto& allpass : allpasses[source]) {
    if (!allpass || !IsBypassableShape(*allpass)) return;
  }
  const int64_t needed = DiffusionHistoryNeeded(source);
  if (b.history.size >= needed) return;
  // A bypass that has yet to rebuild the rings needs its history first.
  LeaveDiffusionBypass(source);
  b.history.Allocate(RingSize(needed));
  b.pendingLength = 0;  // all zeros
}

// SizeDiffusionHistory taking `prepared` (zeros, at least the size needed)
// instead of allocating; prepared receives the history it replaces.
void FDNOvra::AdoptDiffusionHistory(int source, BufferCircular& prepared) {
  DiffusionBypass& b = bypass[source];
  if (!b.silent) b.settled = 0;
  for (const auto& allpass : allpasses[source]) {
    if (!allpass || !IsBypassableShape(*allpass)) return;
  }
  if (b.history.size >= DiffusionHistoryNeeded(source)) return;
  LeaveDiffusionBypass(source);
  std::swap(b.history, prepared);
  b.pendingLength = 0;  // all zeros
}

// The lengths are about to change: the bypass keeps running on nothing (no
// block runs before the next block start, which leaves it), and the rings
// are rebuilt with the geometry it ran with.
void FDNOvra::MarkDiffusionLengthsChanged(int source) {
  DiffusionBypass& b = bypass[source];
  if (b.active) b.stale = true;
  if (!b.silent) b.settled = 0;  // silent rings suit any lengths
}

bool FDNOvra::DiffusionStaysBypassed(int source) const {
  const DiffusionBypass& b = bypass[source];
  return b.active && !b.stale;
}

// Block start: a source enters the bypass once its gains are 0 and its
// rings hold a zero-gain history, and leaves it when a gain is no longer 0,
// its lengths changed, or the plain reference loop is chosen.
void FDNOvra::UpdateDiffusionBypass() {
  const bool allowed = processingPath != EchoProcessingPath::OneSample;
  for (int i = 0; i < kSources; ++i) {
    DiffusionBypass& b = bypass[i];
    const bool zero = DiffusionGainsZero(i);
    if (!zero) b.settled = 0;
    const bool wanted = allowed && zero && !b.stale && b.settled >= DiffusionSettleSamples(i) &&
                        b.history.size >= DiffusionHistoryNeeded(i);
    if (b.active && !wanted) LeaveDiffusionBypass(i);
    if (!b.active && wanted) EnterDiffusionBypass(i);
  }
}

// Block end: count the samples just run.
void FDNOvra::CountDiffusionSamples(int count) {
  for (int i = 0; i < kSources; ++i) {
    DiffusionBypass& b = bypass[i];
    if (count > 0) b.silent = false;
    if (b.active) {
      b.elapsed = (b.elapsed + count) & kElapsedMask;
      if (b.pendingLength > 0) {
        b.pendingWritten += count;
        // Written all round: nothing left of the clear to do.
        if (b.pendingWritten >= b.history.size) b.pendingLength = 0;
      }
    }
    if (b.settled < kSettledAlready && DiffusionGainsZero(i)) b.settled += count;
  }
}

// A reset silences the rings, which leaves a zero-gain history behind: a
// source in the bypass stays in it with a silent history, one whose rings
// wait to be rebuilt only moves their indices on.
void FDNOvra::ResetDiffusionBypass() {
  for (int i = 0; i < kSources; ++i) {
    DiffusionBypass& b = bypass[i];
    if (b.active && b.stale) DropDiffusionBypass(i);
    if (b.active) ClearDiffusionHistory(i);
    b.settled = kSettledAlready;
    b.silent = true;
  }
}

// At a clear, for a source in the bypass whose lengths changed since it
// entered: its rings are about to be silenced, which is a zero-gain history
// for any lengths, so instead of leaving it takes the lengths and ring sizes
// it has now and stays (the reset that follows clears its history). False,
// with nothing changed, where it could not enter now: a gain is not 0 or
// the history is too short for the new lengths.
bool FDNOvra::RestartDiffusionBypass(int source) {
  DiffusionBypass& b = bypass[source];
  if (!b.active || !DiffusionGainsZero(source) || b.history.size < DiffusionHistoryNeeded(source)) return false;
  int total = 0;
  for (int l = 0; l < kAllpasses; ++l) {
    const IIRFilterAllpassNested& outer = *allpasses[source][l];
    const IIRFilterAllpassNested& inner = *outer.inner;
    b.lengths[l][0] = outer.length;
    b.lengths[l][1] = inner.length;
    b.sizes[l][0] = outer.outputHistory.size;
    b.sizes[l][1] = inner.outputHistory.size;
    total += outer.length + inner.length;
  }
  b.delay = total;
  b.elapsed = 0;
  b.stale = false;
  return true;
}

// Zeroes the part of the history the bypass reads or rebuilds from: at once
// the T samples it reads back in running, the older ones (only leaving reads
// them) when it leaves, as far as the bypass has not overwritten them by
// then (FinishHistoryClear).
void FDNOvra::ClearDiffusionHistory(int source) {
  DiffusionBypass& b = bypass[source];
  BufferCircular& h = b.history;
  const int64_t needed = std::min<int64_t>(DiffusionHistoryNeeded(source), h.size);
  const int64_t now = h.writeIndex;
  const int64_t eager = std::min<int64_t>(needed, static_cast<int64_t>(b.delay) + 8);
  ZeroHistory(h, now - eager, eager);
  b.pendingStart = static_cast<int32_t>((now - needed) & h.mask);
  b.pendingLength = static_cast<int32_t>(needed - eager);
  b.pendingGap = static_cast<int32_t>(h.size - needed);
  b.pendingWritten = 0;
}

void FDNOvra::ZeroHistory(BufferCircular& h, int64_t start, int64_t length) {
  if (length <= 0) return;
  float* data = h.data.data();
  const int first = static_cast<int>(start & h.mask);
  const int64_t head = std::min<int64_t>(length, h.size - first);
  std::fill(data + first, data + first + head, 0.0f);
  std::fill(data, data + (length - head), 0.0f);
}

// The pending part of a clear, less what the bypass has written over since:
// its writes began right after the eagerly zeroed slots, and reach the
// pending ones only `gap` samples later, having gone round the ring.
void FDNOvra::FinishHistoryClear(int source) {
  DiffusionBypass& b = bypass[source];
  if (b.pendingLength <= 0) return;
  const int64_t overwritten = std::clamp<int64_t>(b.pendingWritten - b.pendingGap, 0, b.pendingLength);
  ZeroHistory(b.history, b.pendingStart + overwritten, b.pendingLength - overwritten);
  b.pendingLength = 0;
}

// Chain l takes its input S_l samples after the diffusion input (S_l = the
// lengths of the chains before it); its inner level's input is M_outer
// later still, and both levels' outputs M_outer + M_inner after that.
void FDNOvra::EnterDiffusionBypass(int source) {
  DiffusionBypass& b = bypass[source];
  int offset = 0;
  for (int l = 0; l < kAllpasses; ++l) {
    const IIRFilterAllpassNested& outer = *allpasses[source][l];
    const IIRFilterAllpassNested& inner = *outer.inner;
    b.lengths[l][0] = outer.length;
    b.lengths[l][1] = inner.length;
    b.sizes[l][0] = outer.outputHistory.size;
    b.sizes[l][1] = inner.outputHistory.size;
    offset += outer.length + inner.length;
  }
  b.delay = offset;
  b.elapsed = 0;
  b.active = true;
  b.stale = false;
  if (b.silent) {
    ClearDiffusionHistory(source);
    return;
  }
  FinishHistoryClear(source);
  FinishAllpassClear(source);

  float* h = b.history.data.data();
  const int hMask = b.history.mask;
  const int now = b.history.writeIndex;
  offset = 0;
  for (const auto& allpass : allpasses[source]) {
    const IIRFilterAllpassNested& outer = *allpass;
    const IIRFilterAllpassNested& inner = *outer.inner;
    const int through = outer.length + inner.length;
    const float* xo = outer.inputHistory.data.data();
    const float* yo = outer.outputHistory.data.data();
    const float* xi = inner.inputHistory.data.data();
    const float* yi = inner.outputHistory.data.data();
    ForEachSlot(outer.outputHistory.size, outer.outputHistory.writeIndex,
                [&](int slot, int k) { h[(now - k - offset - through) & hMask] = yo[slot]; });
    ForEachSlot(inner.outputHistory.size, inner.outputHistory.writeIndex, [&](int slot, int k) {
      h[(now - k - offset - through) & hMask] = yi[slot];
      h[(now - k - offset - outer.length) & hMask] = xi[slot];
    });
    ForEachSlot(outer.outputHistory.size, outer.outputHistory.writeIndex,
                [&](int slot, int k) { h[(now - k - offset) & hMask] = xo[slot]; });
    offset += through;
  }
}

// Rebuilds every slot of the rings as the allpasses would have left it, with
// the lengths and ring sizes the bypass ran with (rings grown since keep
// their added part silent, as growing leaves it).
void FDNOvra::LeaveDiffusionBypass(int source) {
  DiffusionBypass& b = bypass[source];
  if (!b.active) return;
  FinishHistoryClear(source);
  const float* h = b.history.data.data();
  const int hMask = b.history.mask;
  const int now = b.history.writeIndex;
  int offset = 0;
  for (int l = 0; l < kAllpasses; ++l) {
    IIRFilterAllpassNested& outer = *allpasses[source][l];
    IIRFilterAllpassNested& inner = *outer.inner;
    const int outerLength = b.lengths[l][0];
    const int through = outerLength + b.lengths[l][1];
    const int wo = (outer.outputHistory.writeIndex + b.elapsed) & (b.sizes[l][0] - 1);
    const int wi = (inner.outputHistory.writeIndex + b.elapsed) & (b.sizes[l][1] - 1);
    float* xo = outer.inputHistory.data.data();
    float* yo = outer.outputHistory.data.data();
    float* xi = inner.inputHistory.data.data();
    float* yi = inner.outputHistory.data.data();
    ForEachSlot(b.sizes[l][0], wo, [&](int slot, int k) {
      xo[slot] = h[(now - k - offset) & hMask];
      yo[slot] = h[(now - k - offset - through) & hMask];
    });
    ForEachSlot(b.sizes[l][1], wi, [&](int slot, int k) {
      xi[slot] = h[(now - k - offset - outerLength) & hMask];
      yi[slot] = h[(now - k - offset - through) & hMask];
    });
    outer.outputHistory.writeIndex = outer.inputHistory.writeIndex = wo;
    inner.outputHistory.writeIndex = inner.inputHistory.writeIndex = wi;
    offset += through;
  }
  b.elapsed = 0;
  b.active = false;
  b.stale = false;
  ringsClearedAgo[source] = -1;  // every slot written
}

// Leaves the bypass when the rings' contents no longer matter (they are
// about to be silenced): only their indices move on.
void FDNOvra::DropDiffusionBypass(int source) {
  DiffusionBypass& b = bypass[source];
  if (!b.active) return;
  for (int l = 0; l < kAllpasses; ++l) {
    IIRFilterAllpassNested& outer = *allpasses[source][l];
    IIRFilterAllpassNested& inner = *outer.inner;
    const int wo = (outer.outputHistory.writeIndex + b.elapsed) & (b.sizes[l][0] - 1);
    const int wi = (inner.outputHistory.writeIndex + b.elapsed) & (b.sizes[l][1] - 1);
    outer.outputHistory.writeIndex = outer.inputHistory.writeIndex = wo;
    inner.outputHistory.writeIndex = inner.inputHistory.writeIndex = wi;
  }
  b.elapsed = 0;
  b.active = false;
  b.stale = false;
}

void FDNOvra::SettleDiffusion() {
  for (int i = 0; i < kSources; ++i) {
    LeaveDiffusionBypass(i);
    FinishAllpassClear(i);
  }
}

float FDNOvra::BypassDiffusion(int source, float x) {
  BufferCircular& ring = bypass[source].history;
  float* h = ring.data.data();
  const int w = ring.writeIndex;
  h[w] = x;
  ring.writeIndex = (w + 1) & ring.mask;
  return h[(w - bypass[source].delay) & ring.mask];
}

// T is at least 60, so the four samples read are all older than the four
// written.
__m128 FDNOvra::BypassDiffusion4(int source, __m128 x) {
  BufferCircular& ring = bypass[source].history;
  float* h = ring.data.data();
  const int mask = ring.mask;
  const int w = ring.writeIndex;
  const int r = (w - bypass[source].delay) & mask;
  __m128 y;
  if (r + 3 <= mask) {
    y = _mm_loadu_ps(h + r);
  } else {
    y = _mm_setr_ps(h[r], h[(r + 1) & mask], h[(r + 2) & mask], h[(r + 3) & mask]);
  }
  if (w + 3 <= mask) {
    _mm_storeu_ps(h + w, x);
  } else {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, x);
    for (int n = 0; n < 4; ++n) h[(w + n) & mask] = lanes[n];
  }
  ring.writeIndex = (w + 4) & mask;
  return y;
}

}  // namespace ovra
