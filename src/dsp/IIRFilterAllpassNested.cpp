#include "dsp/IIRFilterAllpassNested.h"

#include <utility>

namespace ovra {

IIRFilterAllpassNested::IIRFilterAllpassNested(std::span<const float> gains, std::span<const int> lengths,
                                               int capacityIn, int extraIn, int levelIn, bool pow2) {
  isLeaf = static_cast<int>(lengths.size()) == levelIn + 1;
  Rebuild(gains, lengths, capacityIn, extraIn, levelIn, pow2);
}

IIRFilterAllpassNested::~IIRFilterAllpassNested() { inner.reset(); }

void IIRFilterAllpassNested::Rebuild(std::span<const float> gains, std::span<const int> lengths, int capacityIn,
                                     int extraIn, int levelIn, bool pow2) {
  level = levelIn;
  isLeaf = static_cast<int>(lengths.size()) <= levelIn + 1;
  Configure(gains[levelIn], lengths[levelIn], capacityIn, extraIn, pow2);
  inner.reset();
  if (!isLeaf) {
    inner = std::make_unique<IIRFilterAllpassNested>(gains, lengths, capacityIn, extraIn, levelIn + 1, pow2);
  }
}

void IIRFilterAllpassNested::Configure(float g, int M, int capacityIn, int extraIn, bool pow2) {
  int ringSize;
  if (pow2) {
    ringSize = 1;  // smallest power of two strictly greater than capacity + extra
    while (ringSize <= capacityIn + extraIn) ringSize <<= 1;
  } else {
    ringSize = capacityIn + extraIn + 1;
  }
  // Both rings are resized into copies first and swapped in only when every
  // allocation has succeeded: the two rings share one mask, so a failure
  // must leave them exactly as they were.
  BufferCircular resizedOutput = outputHistory;
  resizedOutput.Resize(ringSize);
  BufferCircular resizedInput = inputHistory;
  resizedInput.Resize(ringSize);
  outputHistory = std::move(resizedOutput);
  inputHistory = std::move(resizedInput);
  inputHistory.writeIndex = outputHistory.writeIndex;
  pow2Indexing = pow2 ? 1 : 0;
  gain = g;
  gain4[0] = gain4[1] = gain4[2] = gain4[3] = g;
  extra = extraIn;
  capacity = capacityIn;
  length = M;
}

void IIRFilterAllpassNested::SetLength(int depth, int M) {
  IIRFilterAllpassNested* node = this;
  for (int d = 0; d < depth && node != nullptr; ++d) node = node->inner.get();
  if (node == nullptr) return;
  if (node->capacity < M) {
    node->Configure(node->gain, M, M, node->extra, node->pow2Indexing != 0);
  } else {
    node->length = M;
  }
}

void IIRFilterAllpassNested::SetGain(int depth, float g) {
  IIRFilterAllpassNested* node = this;
  for (int d = 0; d < depth && node != nullptr; ++d) node = node->inner.get();
  if (node == nullptr) return;
  node->gain = g;
  node->gain4[0] = node->gain4[1] = node->gain4[2] = node->gain4[3] = g;
}

void IIRFilterAllpassNested::ResetPositions() {
  for (IIRFilterAllpassNested* node = this; node != nullptr; node = node->inner.get()) {
    node->inputHistory.writeIndex = 0;
    node->outputHistory.writeIndex = 0;
  }
}

float IIRFilterAllpassNested::Tick(float x) {
  float* X = inputHistory.data.data();
  float* Y = outputHistory.data.data();
  const int size = outputHistory.size;
  const int mask = outputHistory.mask;
  int w = outputHistory.writeIndex;

  const int idx = pow2Indexing ? ((w - length) & mask) : ((w + size - length) % size);
  float y;
  if (isLeaf) {
    y = X[idx] + gain * (x - Y[idx]);
  } else {
    y = inner->Tick(X[idx] - gain * Y[idx]) + gain * x;
  }
  Y[w] = y;
  X[w] = x;
  if (pow2Indexing) {
    w = (w + 1) & mask;
  } else if (++w == size) {
    w = 0;
  }
  outputHistory.writeIndex = w;
  inputHistory.writeIndex = w;
  return y;
}

namespace {

// The group of four delayed samples of one level: X[w - M + k], Y[w - M + k].
inline void ReadDelayedGroup(const BufferCircular& X, const BufferCircular& Y, int length, __m128& xd, __m128& yd) {
  const float* xs = X.data.data();
  const float* ys = Y.data.data();
  const int mask = Y.mask;
  const int idx = (Y.writeIndex - length) & mask;
  if (idx + 3 <= mask) {
    xd = _mm_loadu_ps(xs + idx);
    yd = _mm_loadu_ps(ys + idx);
  } else {  // the group crosses the end of the ring: gather lane by lane
    const int i0 = idx, i1 = (idx + 1) & mask, i2 = (idx + 2) & mask, i3 = (idx + 3) & mask;
    xd = _mm_setr_ps(xs[i0], xs[i1], xs[i2], xs[i3]);
    yd = _mm_setr_ps(ys[i0], ys[i1], ys[i2], ys[i3]);
  }
}

// Writes one level's output and input group and advances its shared index.
inline void WriteGroup(BufferCircular& X, BufferCircular& Y, __m128 y, __m128 x) {
  float* xs = X.data.data();
  float* ys = Y.data.data();
  const int mask = Y.mask;
  const int w = Y.writeIndex;
  if (w + 3 <= mask) {
    _mm_storeu_ps(ys + w, y);
    _mm_storeu_ps(xs + w, x);
  } else {
    alignas(16) float yl[4], xl[4];
    _mm_store_ps(yl, y);
    _mm_store_ps(xl, x);
    for (int k = 0; k < 4; ++k) {
      ys[(w + k) & mask] = yl[k];
      xs[(w + k) & mask] = xl[k];
    }
  }
  const int next = (w + 4) & mask;
  Y.writeIndex = next;
  X.writeIndex = next;
}

}  // namespace

__m128 IIRFilterAllpassNested::TickFourSingly(__m128 x) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, x);
  for (float& v : lanes) v = Tick(v);
  return _mm_load_ps(lanes);
}

// Four consecutive samples in the four lanes, lane k = sample n + k. With
// length >= 4 every delayed read X[w - M + k], Y[w - M + k] lies before the
// group being written, so the lanes do not depend on each other.
//
// The levels are walked without recursion: on the way in, each level reads
// its delayed samples and passes X - g Y inward; the innermost level forms
// its output, and on the way out each level adds g x to what came back and
// writes its rings. A level that cannot run four wide takes its four samples
// (and its inner levels) one at a time. Chains deeper than kLevels continue
// in a further walk from the level reached.
__m128 IIRFilterAllpassNested::Tick4(__m128 x) {
  // The common two-level chain, written out.
  IIRFilterAllpassNested* in2 = inner.get();
  if (!isLeaf && in2 != nullptr && in2->isLeaf && CanRunFourWide() && in2->CanRunFourWide()) {
    __m128 xdOuter, ydOuter, xdInner, ydInner;
    ReadDelayedGroup(inputHistory, outputHistory, length, xdOuter, ydOuter);
    const __m128 gOuter = _mm_load_ps(gain4);
    const __m128 innerIn = _mm_sub_ps(xdOuter, _mm_mul_ps(gOuter, ydOuter));
    ReadDelayedGroup(in2->inputHistory, in2->outputHistory, in2->length, xdInner, ydInner);
    const __m128 innerOut = _mm_add_ps(xdInner, _mm_mul_ps(_mm_load_ps(in2->gain4), _mm_sub_ps(innerIn, ydInner)));
    WriteGroup(in2->inputHistory, in2->outputHistory, innerOut, innerIn);
    const __m128 y = _mm_add_ps(innerOut, _mm_mul_ps(gOuter, x));
    WriteGroup(inputHistory, outputHistory, y, x);
    return y;
  }
  return Tick4Walk(x);
}

__m128 IIRFilterAllpassNested::Tick4Walk(__m128 x) {
  constexpr int kLevels = 8;
  IIRFilterAllpassNested* nodes[kLevels];
  __m128 inputs[kLevels];
  int depth = 0;
  bool leafReached = false;
  IIRFilterAllpassNested* node = this;
  __m128 in = x;
  __m128 y;
  for (;;) {
    if (!node->CanRunFourWide()) {
      y = node->TickFourSingly(in);
      break;
    }
    if (depth == kLevels) {
      y = node->Tick4Walk(in);
      break;
    }
    __m128 xd, yd;
    ReadDelayedGroup(node->inputHistory, node->outputHistory, node->length, xd, yd);
    const __m128 g = _mm_load_ps(node->gain4);
    nodes[depth] = node;
    inputs[depth] = in;
    ++depth;
    if (node->isLeaf) {
      y = _mm_add_ps(xd, _mm_mul_ps(g, _mm_sub_ps(in, yd)));
      leafReached = true;
      break;
    }
    in = _mm_sub_ps(xd, _mm_mul_ps(g, yd));
    node = node->inner.get();
  }

  // Outward: every level but a leaf adds g x to its inner level's output;
  // each writes its output and input and advances.
  for (int d = depth - 1; d >= 0; --d) {
    IIRFilterAllpassNested* outer = nodes[d];
    const __m128 input = inputs[d];
    if (!(leafReached && d == depth - 1)) y = _mm_add_ps(y, _mm_mul_ps(_mm_load_ps(outer->gain4), input));
    WriteGroup(outer->inputHistory, outer->outputHistory, y, input);
  }
  return y;
}

void IIRFilterAllpassNested::Tick4(const float* x, float* y) { _mm_storeu_ps(y, Tick4(_mm_loadu_ps(x))); }

void IIRFilterAllpassNested::Process(float*& in, float*& out, int count) {
  for (int n = 0; n < count; ++n) out[n] = Tick(in[n]);
}

void IIRFilterAllpassNested::Reset() {
  inputHistory.Clear();
  outputHistory.Clear();
  if (inner) inner->Reset();
}

}  // namespace ovra
