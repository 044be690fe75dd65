#pragma once
// Integrated loudness (EBU R 128) of a stereo render, fed block by block.
// Linux builds measure with libebur128; other builds report no loudness.

#include <cstddef>

namespace ovra::render {

class LoudnessMeter {
 public:
  explicit LoudnessMeter(int sampleRate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Interleaved stereo frames.
  void Add(const double* frames, size_t count);
  // LUFS; -inf for silence; NaN when this build cannot measure.
  double IntegratedLufs() const;
  static bool Available();

 private:
  void* state = nullptr;
};

}  // namespace ovra::render
