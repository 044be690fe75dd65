#pragma once

#include "dsp/BufferCircular.h"
#include "dsp/FloatArray.h"
#include "dsp/LinearConvolution.h"

namespace ovra {

// Raises a block to L times the host rate and brings a processed block back
// down (L = 1 … 4). Both directions use one 51-tap windowed-sinc low-pass
// split into L polyphase components; each component is convolved with the
// block and overlap-added into a ring, so blocks of any size up to blockSize
// stream seamlessly. A round trip delays by 50 high-rate samples (50/L at the
// host rate). Upsample leaves the level at 1/L; the owner makes it up after
// Downsample.
//
// Construction allocates everything; Upsample, Downsample and Reset never
// allocate.
class Oversampler {
 public:
  static constexpr int kPrototypeLength = 51;

  // factor is clamped to 1 … 4, blockSize to at least 1.
  Oversampler(int factor, int blockSize);

  // Reads count host-rate samples (count <= blockSize) and writes count·L
  // samples to out.
  void Upsample(const float* in, float* out, int count);
  // Reads count high-rate samples (a multiple of L, count/L <= blockSize)
  // and writes count/L samples to out.
  void Downsample(const float* in, float* out, int count);
  // Zeroes the three rings; their indices stay.
  void Reset();

  // Writes the first n outputs of every phase to interleaved, in high-rate
  // order.
  void Interleave(int n);
  // Copies every L-th input sample from history index first to dst.
  void Gather(int first, int m, float* dst);
  // Every phase's samples at once for L = 2 and 4; false otherwise.
  bool GatherPhases(int i0, int m);

  int factor;
  int blockSize;
  int phaseLength;  // 50/L + 1 taps per polyphase component
  LinearConvolution convolution;
  FloatArray prototype;        // h[0 … 50]
  FloatArray phases[4];        // phase p: h[p], h[p+L], … then zeros; only L used
  FloatArray phaseOut[4];      // the block convolved with each phase
  FloatArray interleaved;      // Upsample: the phases' outputs in high-rate order
  BufferCircular upRing;       // overlap-add of the upsampled signal
  FloatArray gathered;         // the decimation phases of the input, blockSize apart
  BufferCircular downInRing;   // history of the high-rate input
  BufferCircular downOutRing;  // overlap-add of the decimated signal
};

}  // namespace ovra
