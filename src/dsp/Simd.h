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

}  // namespace ovra
