#pragma once

// The one place that pulls in the SSE intrinsics. SSE2 is the baseline of
// every 64-bit x86 processor; nothing here needs more than that.
#include <emmintrin.h>
#include <xmmintrin.h>

namespace ovra {

// Loads four floats from p[0..3] without any alignment requirement.
inline __m128 Load4(const float* p) { return _mm_loadu_ps(p); }

// Stores four floats to p[0..3] without any alignment requirement.
inline void Store4(float* p, __m128 v) { _mm_storeu_ps(p, v); }

// Flush-to-zero and denormals-are-zero for the lifetime of the object (one
// process call), the caller's mode restored afterwards: decaying tails end in
// exact zeros instead of lingering as slow denormals, and the host's thread
// never keeps a changed mode.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  unsigned saved;
};

}  // namespace ovra
