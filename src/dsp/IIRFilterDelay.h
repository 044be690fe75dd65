#pragma once

#include "dsp/IIRFilter.h"

namespace ovra {

// A plain integer delay. The samples live in the base's inputHistory
// (capacity + blockSize + 1 samples, wrapped by remainder), and the base's
// coefficient arrays describe the same delay (one tap of 1.0 at `delay`),
// though Process moves samples with block copies and never reads them.
class IIRFilterDelay final : public IIRFilter {
 public:
  IIRFilterDelay(int delay, int capacity, int blockSize);

  // Sizes the ring for delays up to capacity and blocks up to blockSize,
  // keeping the samples already held. Requires 0 <= delay <= capacity.
  void Configure(int delay, int capacity, int blockSize);

  // Slot 1: writes the block, then reads it back `delay` samples late; a
  // delay shorter than the block returns samples of the same block. May run
  // in place. Requires count <= blockSize.
  void Process(float*& in, float*& out, int count) override;

  // Reset as far as Process can tell, with less work: zeroes only the
  // `delay` samples behind the write index, the ones read before they are
  // written again. The older ones keep their samples until they are
  // overwritten, which comes first as long as the delay does not grow
  // (a longer delay needs another call).
  void SilenceOutput();

  int blockSize = 0;
  int delay = 0;
  int capacity = 0;
};

}  // namespace ovra
