/*
 * Wraps a two-channel libebur128 state in integrated-loudness mode. The constructor creates it,
 * Add feeds interleaved frames, IntegratedLufs reads the global loudness and the destructor frees
 * it. A failed init leaves state null, which every method checks.
 */
#include <ebur128.h>

#include <cmath>
#include <limits>

#include "Loudness.h"

namespace ovra::render {

LoudnessMeter::LoudnessMeter(int sampleRate)
    : state(ebur128_init(2, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I)) {}

LoudnessMeter::~LoudnessMeter() {
  auto* s = static_cast<ebur128_state*>(state);
  if (s) ebur128_destroy(&s);
}

void LoudnessMeter::Add(const double* frames, size_t count) {
  if (state && count) ebur128_add_frames_double(static_cast<ebur128_state*>(state), frames, count);
}

double LoudnessMeter::IntegratedLufs() const {
  double lufs = std::numeric_limits<double>::quiet_NaN();
  // A missing state or a library error both give NaN, the same value a build that cannot measure
  // reports.
  if (!state || ebur128_loudness_global(static_cast<ebur128_state*>(state), &lufs) != EBUR128_SUCCESS) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return lufs;  // libebur128 gives -HUGE_VAL for silence
}

bool LoudnessMeter::Available() { return true; }

}  // namespace ovra::render
