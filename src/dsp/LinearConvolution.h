#pragma once

#include "dsp/FloatArray.h"

namespace ovra {

// Full linear convolution of a block of samples with a short kernel
// (1 to 64 taps here: oversampler phases and HRTF kernels), computed
// directly, four output samples at a time.
//
// Every output is summed in one fixed order, tap 0 first:
//   out[n] = ((0 + k[0]·x[n]) + k[1]·x[n−1]) + … + k[K−1]·x[n−K+1]
// with terms outside the signal left out. The four-lane path keeps that
// order in each lane and adds only exact zeros for the missing terms, so
// for finite inputs it matches ConvolveReference bit for bit.
//
// On processors with AVX the outputs are computed eight at a time instead,
// each lane with the same operations in the same order; the results are the
// same bits either way.
class LinearConvolution {
 public:
  // Eight-lane vectors where the processor has them.
  LinearConvolution();

  // Chooses the eight-lane path (where the processor has it) or the
  // four-lane one; returns whether the eight-lane path is now in use.
  bool UseWideVectors(bool on);
  bool WideVectors() const { return wide; }

  // Configuration: sizes the work buffer for signals of up to
  // maxSignalLength samples and kernels of up to maxKernelLength taps.
  // May allocate (and throw std::bad_alloc).
  void Prepare(int maxSignalLength, int maxKernelLength);

  // Writes the signalLength + kernelLength − 1 samples of the full linear
  // convolution to out. Requires 0 <= signalLength <= maxSignalLength,
  // 1 <= kernelLength <= maxKernelLength, and out not overlapping signal
  // or kernel. Never allocates. The work buffer is scratch, so one object
  // must not be used from two threads at once.
  void Process(const float* signal, int signalLength, const float* kernel, int kernelLength, float* out) const;

  int MaxSignalLength() const { return maxSignalLength; }
  int MaxKernelLength() const { return maxKernelLength; }

 private:
  int maxSignalLength = 0;
  int maxKernelLength = 0;
  bool wide = false;
  // [kernel taps, each repeated in four lanes | zero-padded signal]
  mutable FloatArray work;
};

// The plain loop: the same sums in the same order, one output at a time.
void ConvolveReference(const float* signal, int signalLength, const float* kernel, int kernelLength, float* out);

}  // namespace ovra
