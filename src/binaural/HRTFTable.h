#pragma once
// The HRTF data set compiled into the library: 32-bit ints and floats,
// contiguous, in this order. The values are produced by
// tools/hrtf/generate_hrtf.py (see HRTFTable.cpp for the data's origin).

#include <cstdint>

namespace ovra {

constexpr int kHRTFTableDirections = 10242;
constexpr int kHRTFTableTaps = 16;

struct HRTFTable {
  int32_t tableSampleRate;                             // 48000
  int32_t tableFilterLength;                           // taps per filter
  int32_t tableDirectionCount;                         // number of directions
  float far0[kHRTFTableDirections * kHRTFTableTaps];   // ear 0, reference distance
  float far1[kHRTFTableDirections * kHRTFTableTaps];   // ear 1, reference distance
  float near0[kHRTFTableDirections * kHRTFTableTaps];  // ear 0, at the head
  float near1[kHRTFTableDirections * kHRTFTableTaps];  // ear 1, at the head
  float delay0[kHRTFTableDirections];                  // ear-0 delay, samples
  float delay1[kHRTFTableDirections];                  // ear-1 delay, samples
  float polar[kHRTFTableDirections];                   // theta, radians
  float azimuth[kHRTFTableDirections];                 // phi, radians
};

static_assert(sizeof(HRTFTable) == 12 + 4 * (4 * kHRTFTableDirections * kHRTFTableTaps + 4 * kHRTFTableDirections),
              "the table has no padding");
static_assert(sizeof(HRTFTable) == 2785836);

extern const HRTFTable kHRTFTable;

}  // namespace ovra
