#include "binaural/HRTFIIR.h"

#include <algorithm>
#include <cmath>

namespace ovra {

HRTFIIR::HRTFIIR(HRTFSet& set_, const Vec3& direction_, int blockSize_, int ear_, float distance_)
    : blockSize(blockSize_), ear(ear_), direction(direction_), previousDirection(direction_), set(set_) {
  directionIndex = previousDirectionIndex = set.FindNearest(direction);
  distance = previousDistance = distance_;
  delay = previousDelay = static_cast<int>(set.InterauralDelay(directionIndex, ear));
  rotationSnapshot = set.rotation;

  filterLength = set.filterLength;
  delaySpan = static_cast<int>(std::ceil(static_cast<float>(set.maxDelay) * set.maxDelayScale)) + filterLength;
  workLength = blockSize + filterLength - 1;

  // Smallest power of two strictly greater than blockSize + delaySpan - 2.
  const int needed = blockSize + delaySpan - 2;
  int ringSize = 1;
  while (ringSize <= needed) ringSize <<= 1;
  outputRing.Allocate(ringSize);
  delayRing.AllocatePow2(ringSize);
  fade.Resize(blockSize);
  delayed.Resize(blockSize);
  convolved.Resize(workLength);
  convolvedNew.Resize(workLength);
}

void HRTFIIR::SetDirection(const Vec3& newDirection) {
  if (newDirection == direction) return;
  previousDirection = direction;
  direction = newDirection;
}

void HRTFIIR::SetDistance(float newDistance) { distance = newDistance; }

void HRTFIIR::Process(float*& in, float*& out, int count) {
  // Convolve writes the first count + K − 1 samples (K the active kernel's
  // length); the rest of the n, in Pan mode, must read as zeros.
  const int n = count + filterLength - 1;
  const int written = std::min(n, count + set.active[ear]->length - 1);
  std::fill(convolved.data() + written, convolved.data() + n, 0.0f);
  std::fill(convolvedNew.data() + written, convolvedNew.data() + n, 0.0f);

  // Re-search after a move of the source or of the listener.
  if (!(set.rotation == rotationSnapshot) || !(direction == previousDirection)) {
    previousDirectionIndex = directionIndex;
    rotationSnapshot = set.rotation;
    directionIndex = set.FindNearest(direction);
  }

  // Interaural delay, gliding over the block when it changed.
  delayRing.Write(in, count);
  delay = static_cast<int>(set.InterauralDelay(directionIndex, ear));
  if (delay == previousDelay) {
    delayRing.ReadDelayed(delayed.data(), count, delay);
  } else {
    delayRing.ReadGlideLinear(delayed.data(), count, delay, previousDelay);
  }

  if (directionIndex != previousDirectionIndex || distance != previousDistance) {
    // Cross-fade: the new filter gets the input under a rising ramp, the old
    // one the rest; both tails continue into the next block.
    const float step = 1.0f / static_cast<float>(count);
    for (int i = 0; i < count; ++i) fade[i] = (static_cast<float>(i) * step) * delayed[i];
    set.Convolve(directionIndex, distance, ear, count, fade.data(), convolvedNew.data());
    for (int i = 0; i < count; ++i) fade[i] = delayed[i] - fade[i];
    set.Convolve(previousDirectionIndex, previousDistance, ear, count, fade.data(), convolved.data());
    for (int i = 0; i < n; ++i) convolved[i] += convolvedNew[i];
  } else {
    set.Convolve(directionIndex, distance, ear, count, delayed.data(), convolved.data());
  }

  // Overlap-add: the block's samples leave the ring, the tail stays.
  const int w = outputRing.writeIndex;
  outputRing.Accumulate(w, convolved.data(), n);
  float* ring = outputRing.data.data();
  const int mask = outputRing.mask;
  for (int i = 0; i < count; ++i) {
    const int j = (w + i) & mask;
    out[i] = ring[j];
    ring[j] = 0.0f;
  }
  outputRing.writeIndex = (w + count) & mask;

  previousDirection = direction;
  previousDirectionIndex = directionIndex;
  previousDelay = delay;
  previousDistance = distance;
}

void HRTFIIR::Settle() {
  previousDirection = direction;
  rotationSnapshot = set.rotation;
  directionIndex = previousDirectionIndex = set.FindNearest(direction);
  previousDistance = distance;
  delay = previousDelay = static_cast<int>(set.InterauralDelay(directionIndex, ear));
}

void HRTFIIR::Reset() {
  outputRing.Clear();
  delayRing.Clear();
}

}  // namespace ovra
