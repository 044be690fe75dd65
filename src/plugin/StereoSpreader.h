#pragma once

namespace ovra {

// Stereo width stage of one source. One channel is low-passed by a one-pole
// filter whose coefficient shrinks with |spread|, then mid and side are
// re-weighted, so the result is L' = l - |spread| * r and R' = r - |spread| * l
// (l, r the filtered channels). Positive spread filters the left channel,
// negative spread the right. Coefficient changes glide linearly over one block.
// Plain value type: every field is state, in the order the owner resets them.
struct StereoSpreader {
  float stateL = 0.0f;      // one-pole state of the left channel
  float stateR = 0.0f;      // one-pole state of the right channel
  float lastSpread = 0.0f;  // spread of the previous block
  float mid = 0.5f;         // coefficients used for the previous block
  float side = 0.5f;
  float coefL = 1.0f;
  float coefR = 1.0f;

  // In place over left[0..count) and right[0..count); spread in -1 ... 1.
  void Process(float* left, float* right, float spread, int count);

  // The coefficients of `spread` at once, as if the previous block had used
  // them already (nothing glides in at the next block).
  void Settle(float spread);

  // Clears the filter states; coefficients and the last spread stay.
  void ClearState() {
    stateL = 0.0f;
    stateR = 0.0f;
  }
};

// spreaders[j]->Process(left[j], right[j], spread[j], count) for j = 0 ... 3,
// the four in SSE lanes: the same operations per sample, bit for bit. The
// four spreaders and the eight blocks must be distinct.
void ProcessSpreaderLanes(StereoSpreader* const spreaders[4], float* const left[4], float* const right[4],
                          const float spread[4], int count);

}  // namespace ovra
