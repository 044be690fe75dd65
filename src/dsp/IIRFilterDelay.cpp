/*
 * Keeps an integer delay as a ring in the base's inputHistory: Configure sizes the ring and sets a
 * one-tap coefficient set, Process copies each block in at the write index and out from `delay`
 * samples behind that block's start, and SilenceOutput zeroes only the span Process reads next.
 */
#include "dsp/IIRFilterDelay.h"

#include <algorithm>
#include <cstring>

namespace ovra {

IIRFilterDelay::IIRFilterDelay(int delayIn, int capacityIn, int blockSizeIn) {
  Configure(delayIn, capacityIn, blockSizeIn);
}

void IIRFilterDelay::Configure(int delayIn, int capacityIn, int blockSizeIn) {
  // One slot more than the longest delay plus the longest block: capacity 100 and blockSize 64
  // give 165.
  const int taps = capacityIn + blockSizeIn + 1;
  feedforward.Assign(taps, 0.0f);
  feedforward.ShrinkToFit();
  feedforward[delayIn] = 1.0f;
  feedback.Assign(1, 1.0f);
  feedforwardCount = taps;
  feedbackCount = 1;
  outputHistory.Resize(1);
  inputHistory.Resize(taps);
  delay = delayIn;
  capacity = capacityIn;
  blockSize = blockSizeIn;
}

void IIRFilterDelay::Process(float*& in, float*& out, int count) {
  const int S = inputHistory.size;
  if (S <= 0 || count <= 0) return;
  float* ring = inputHistory.data.data();
  const int w0 = inputHistory.writeIndex;

  // Write the block first, so a delay shorter than the block reads it back.
  const int firstIn = std::min(count, S - w0);
  std::memcpy(ring + w0, in, static_cast<std::size_t>(firstIn) * sizeof(float));
  std::memcpy(ring, in + firstIn, static_cast<std::size_t>(count - firstIn) * sizeof(float));
  inputHistory.writeIndex = (w0 + count) % S;

  // Output starts `delay` samples before the block's first sample: S = 10, w0 = 8, delay 3 give
  // start 5.
  const int start = (w0 + S - delay) % S;
  const int firstOut = std::min(count, S - start);
  std::memcpy(out, ring + start, static_cast<std::size_t>(firstOut) * sizeof(float));
  std::memcpy(out + firstOut, ring, static_cast<std::size_t>(count - firstOut) * sizeof(float));
}

void IIRFilterDelay::SilenceOutput() {
  outputHistory.Clear();
  const int S = inputHistory.size;
  if (S <= 0) return;
  float* ring = inputHistory.data.data();
  const int n = std::clamp(delay, 0, S);
  const int start = (inputHistory.writeIndex + S - n) % S;
  const int first = std::min(n, S - start);
  // Two fills cover a span that wraps past the ring's end.
  std::fill(ring + start, ring + start + first, 0.0f);
  std::fill(ring, ring + (n - first), 0.0f);
}

}  // namespace ovra
