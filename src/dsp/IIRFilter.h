#pragma once

#include "dsp/BufferCircular.h"
#include "dsp/FloatArray.h"

namespace ovra {

// Common base of every block-processing DSP object. The virtual operations
// keep this slot order in every subclass: destructor, Process,
// ProcessVector, Reset.
//
// The base also holds a general direct-form-I description (feedforward b,
// feedback a, input and output histories). Only IIRFilterDelay fills it;
// every other subclass leaves it empty.
class IIRFilter {
 public:
  IIRFilter() = default;
  IIRFilter(const IIRFilter&) = delete;
  IIRFilter& operator=(const IIRFilter&) = delete;

  // Slot 0.
  virtual ~IIRFilter() = default;

  // Slot 1. in and out refer to the pointers of the first samples of the
  // blocks. The base runs the general recursion
  //   y[n] = (sum_k b[k] x[n-k] - sum_{k>=1} a[k] y[n-k]) / a[0]
  // over the history rings, whose sizes must equal the coefficient counts.
  // It reads each input before writing the output, so it may run in place.
  virtual void Process(float*& in, float*& out, int count);

  // Slot 2. Processes the whole of in into out (out must hold as many
  // elements as in).
  virtual void ProcessVector(FloatArray& in, FloatArray& out) final;

  // Slot 3. Clears both history rings; write indices stay where they are.
  virtual void Reset();

  int feedbackCount = 0;     // na, size of outputHistory
  int feedforwardCount = 0;  // nb, size of inputHistory
  FloatArray feedback;       // a[0, na)
  FloatArray feedforward;    // b[0, nb)
  BufferCircular inputHistory;
  BufferCircular outputHistory;
};

}  // namespace ovra
