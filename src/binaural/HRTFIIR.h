#pragma once

#include "binaural/Geometry.h"
#include "binaural/HRTFSet.h"
#include "dsp/BufferCircular.h"
#include "dsp/BufferCircularInterp.h"
#include "dsp/FloatArray.h"
#include "dsp/IIRFilter.h"

namespace ovra {

// One ear of one source: delays a mono block by the interaural delay of the
// source's direction and filters it with that ear's head-related response for
// the direction and distance (or, in Pan mode, scales it by its gain).
//
// Changes are click-free: a new delay glides over one block, a new nearest
// direction or distance cross-fades old and new filter over one block, and
// the filter tails carry on through an overlap-add ring. The shared HRTFSet
// is not owned. Process never allocates; count must be 1 ... blockSize.
class HRTFIIR final : public IIRFilter {
 public:
  HRTFIIR(HRTFSet& set, const Vec3& direction, int blockSize, int ear, float distance);
  ~HRTFIIR() override = default;

  // Takes effect at the next Process; an unchanged direction changes nothing.
  void SetDirection(const Vec3& newDirection);
  // Distance value g as HRTFSet::Convolve reads it; takes effect at the next Process.
  void SetDistance(float newDistance);

  // in is consumed before out is written, so they may be the same block.
  void Process(float*& in, float*& out, int count) override;
  // The current direction, distance and delay at once, as a filter built
  // with them starts (nothing cross-fades or glides at the next block).
  void Settle();
  // Silences the filter tails and the delay history; settings stay.
  void Reset() override;

  int blockSize = 0;
  int ear = 0;
  Vec3 direction;
  Vec3 previousDirection;
  int directionIndex = 0;
  int previousDirectionIndex = 0;
  float distance = 1.0f;
  float previousDistance = 1.0f;
  int delay = 0;
  int previousDelay = 0;
  int filterLength = 0;
  int delaySpan = 0;          // largest delay plus filter tail the rings hold
  int workLength = 0;         // blockSize + filterLength - 1
  BufferCircular outputRing;  // overlap-add accumulator
  FloatArray fade;
  FloatArray convolved;
  FloatArray convolvedNew;
  BufferCircularInterp delayRing;  // input history for the interaural delay
  FloatArray delayed;
  Quaternion rotationSnapshot;  // the set's rotation at the last search

 private:
  HRTFSet& set;
};

}  // namespace ovra
