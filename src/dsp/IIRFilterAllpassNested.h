#pragma once

#include <memory>
#include <span>

#include "dsp/IIRFilter.h"
#include "dsp/Simd.h"

namespace ovra {

// A Schroeder allpass whose delay may hold a further allpass:
//   leaf:     H(z) = (g + z^-M) / (1 + g z^-M)
//   non-leaf: H(z) = (g + A(z) z^-M) / (1 + g A(z) z^-M), A = inner level.
// Past inputs X live in the base's inputHistory, past outputs Y in its
// outputHistory; both rings have the same size and share one index, the
// writeIndex of outputHistory.
class alignas(16) IIRFilterAllpassNested final : public IIRFilter {
 public:
  // gains and lengths hold one entry per nesting level; this object is
  // level `level` and builds the levels below it. Every level shares
  // capacity, extra (head-room, the owner's block size) and the indexing
  // mode (pow2Indexing: power-of-two rings wrapped with mask).
  IIRFilterAllpassNested(std::span<const float> gains, std::span<const int> lengths, int capacity, int extra, int level,
                         bool pow2Indexing);
  ~IIRFilterAllpassNested() override;

  // Rebuilds this level and the levels below it from new settings; the
  // samples already in this level's rings are kept at their indices.
  void Rebuild(std::span<const float> gains, std::span<const int> lengths, int capacity, int extra, int level,
               bool pow2Indexing);

  // Sizes this level's rings for lengths up to capacity (contents kept) and
  // sets its gain and length.
  void Configure(float g, int M, int capacity, int extra, bool pow2Indexing);
  // Sets the length of the level `depth` steps inside (0 = this one), growing
  // that level's rings when needed; no effect when the chain is shorter.
  void SetLength(int depth, int M);
  // Sets the gain of the level `depth` steps inside; no effect when the
  // chain is shorter.
  void SetGain(int depth, float g);
  // Rewinds the ring index of every level to 0; contents kept.
  void ResetPositions();

  // One sample through this level and the levels inside it.
  float Tick(float x);
  // Four consecutive samples at once, identical to four Ticks. Levels with
  // power-of-two rings and length >= 4 run four lanes wide; any other level
  // falls back to single samples.
  void Tick4(const float* x, float* y);
  // The same four samples held in the lanes of one vector, lane k = sample
  // n + k.
  __m128 Tick4(__m128 x);

  // Slot 1: out[n] = Tick(in[n]). May run in place.
  void Process(float*& in, float*& out, int count) override;
  // Slot 3: silences the rings of every level; indices unchanged.
  void Reset() override;

  int pow2Indexing = 0;
  int extra = 0;
  float gain = 0.0f;
  alignas(16) float gain4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int length = 0;
  int capacity = 0;
  int level = 0;
  bool isLeaf = true;
  std::unique_ptr<IIRFilterAllpassNested> inner;

 private:
  bool CanRunFourWide() const { return pow2Indexing != 0 && length >= 4; }
  __m128 TickFourSingly(__m128 x);
  // Tick4 for chains of any depth; kept out of line so that the two-level
  // form stays small.
  [[gnu::noinline]] __m128 Tick4Walk(__m128 x);
};

}  // namespace ovra
