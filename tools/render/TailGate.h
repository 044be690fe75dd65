#pragma once
// Where a render's tail ends by itself: frame by frame after the input, the
// output is written, held back while it is silent, or ended, once it has
// stayed below the threshold long enough (the file then ends where the
// silence began) or the tail reached its cap (everything up to the cap is
// written). Silence does not end the tail before a first guess (the tail the
// plug-in reports): echoes may still arrive.

#include <cmath>
#include <cstddef>

namespace ovra::render {

class TailGate {
 public:
  enum class Verdict {
    Write,         // write the held frames, then this one
    Hold,          // silent: hold this frame back
    EndBySilence,  // drop the held frames and this one; the tail is over
    EndByCap,      // write the held frames, drop this one; the tail is over
  };

  TailGate(size_t silenceFrames, size_t guessFrames, size_t maxFrames, double threshold)
      : silenceFrames(silenceFrames), guessFrames(guessFrames), maxFrames(maxFrames), threshold(threshold) {}

  Verdict Next(double left, double right) {
    const size_t at = frame++;
    if (at >= maxFrames) return Verdict::EndByCap;
    if (std::fabs(left) >= threshold || std::fabs(right) >= threshold) {
      silent = 0;
      return Verdict::Write;
    }
    ++silent;
    if (silent >= silenceFrames && at + 1 >= guessFrames) return Verdict::EndBySilence;
    return Verdict::Hold;
  }

 private:
  size_t silenceFrames, guessFrames, maxFrames;
  double threshold;
  size_t frame = 0;
  size_t silent = 0;
};

}  // namespace ovra::render
