#include "dsp/Oversampler.h"

#include <algorithm>
#include <cmath>

#include "dsp/Simd.h"

namespace ovra {

namespace {

// Smallest power of two >= n (n >= 1).
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

Oversampler::Oversampler(int factorIn, int blockSizeIn)
    : factor(std::clamp(factorIn, 1, 4)),
      blockSize(std::max(blockSizeIn, 1)),
      phaseLength((kPrototypeLength - 1) / factor + 1) {
  // Windowed sinc with its cutoff at half the host rate, as a fraction of
  // the high rate. The sinc in double, each factor rounded to float.
  const float cutoff = 0.5f / static_cast<float>(factor);
  const int centre = (kPrototypeLength - 1) / 2;
  prototype.Assign(kPrototypeLength, 0.0f);
  for (int j = 0; j < kPrototypeLength; ++j) {
    const int t = j - centre;
    float h;
    if (t == 0) {
      h = 2.0f * cutoff;
    } else {
      h = static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(cutoff) * t) * (0.3183098861837907 / t));
    }
    // Hann window over 50 intervals.
    const float window = static_cast<float>(0.5 - 0.5 * std::cos(j * 0.12566370614359174));
    prototype[j] = h * window;
  }

  for (int p = 0; p < factor; ++p) {
    phases[p].Assign(phaseLength, 0.0f);
    for (int i = 0; p + i * factor < kPrototypeLength; ++i) phases[p][i] = prototype[p + i * factor];
  }

  convolution.Prepare(blockSize, phaseLength);
  for (int p = 0; p < factor; ++p) phaseOut[p].Assign(phaseLength + blockSize - 1, 0.0f);
  interleaved.Assign((phaseLength + blockSize - 1) * factor, 0.0f);
  gathered.Assign(blockSize * factor, 0.0f);
  upRing.Allocate(PowerOfTwoAtLeast((phaseLength + blockSize) * factor));
  downInRing.Allocate(PowerOfTwoAtLeast((phaseLength + blockSize + 1) * factor));
  downOutRing.Allocate(PowerOfTwoAtLeast(phaseLength + blockSize + 1));
}

// Phase p of the prototype, convolved with the host-rate block, gives the
// high-rate outputs at offsets p, p + L, p + 2L, … from the write index: the
// zero-stuffed input filtered by the prototype. Every ring sample receives
// exactly one of these outputs, so the phases are interleaved first and the
// ring is then updated in contiguous runs: the first count·L samples leave
// as the output (and are cleared), the rest wait for the next block.
void Oversampler::Upsample(const float* in, float* out, int count) {
  if (count <= 0) return;
  const int w = upRing.writeIndex;
  const int mask = upRing.mask;
  float* ring = upRing.data.data();
  const int produced = count + phaseLength - 1;
  for (int p = 0; p < factor; ++p) {
    convolution.Process(in, count, phases[p].data(), phaseLength, phaseOut[p].data());
  }
  Interleave(produced);

  const float* high = interleaved.data();
  const int total = produced * factor;
  const int leaving = count * factor;
  int i = 0;
  while (i < total) {
    const int start = (w + i) & mask;
    const int run = std::min(total - i, mask + 1 - start);
    float* r = ring + start;
    const float* h = high + i;
    const int leaveRun = std::clamp(leaving - i, 0, run);
    float* o = out + i;
    int k = 0;
    for (; k + 4 <= leaveRun; k += 4) {
      Store4(o + k, _mm_add_ps(Load4(r + k), Load4(h + k)));
      Store4(r + k, _mm_setzero_ps());
    }
    for (; k < leaveRun; ++k) {
      o[k] = r[k] + h[k];
      r[k] = 0.0f;
    }
    for (; k + 4 <= run; k += 4) Store4(r + k, _mm_add_ps(Load4(r + k), Load4(h + k)));
    for (; k < run; ++k) r[k] = r[k] + h[k];
    i += run;
  }
  upRing.writeIndex = (w + leaving) & mask;
}

// interleaved[k·L + p] = phaseOut[p][k] for k < n.
void Oversampler::Interleave(int n) {
  float* dst = interleaved.data();
  int k = 0;
  if (factor == 2) {
    const float* a = phaseOut[0].data();
    const float* b = phaseOut[1].data();
    for (; k + 4 <= n; k += 4) {
      const __m128 va = Load4(a + k), vb = Load4(b + k);
      Store4(dst + 2 * k, _mm_unpacklo_ps(va, vb));
      Store4(dst + 2 * k + 4, _mm_unpackhi_ps(va, vb));
    }
  } else if (factor == 4) {
    for (; k + 4 <= n; k += 4) {
      __m128 r0 = Load4(phaseOut[0].data() + k), r1 = Load4(phaseOut[1].data() + k);
      __m128 r2 = Load4(phaseOut[2].data() + k), r3 = Load4(phaseOut[3].data() + k);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      Store4(dst + 4 * k, r0);
      Store4(dst + 4 * k + 4, r1);
      Store4(dst + 4 * k + 8, r2);
      Store4(dst + 4 * k + 12, r3);
    }
  }
  for (; k < n; ++k) {
    for (int p = 0; p < factor; ++p) dst[k * factor + p] = phaseOut[p][k];
  }
}

// y[k] = Σ_t h[t]·x[i0 + k·L − t]: phase p filters the input samples at
// offsets −p, L − p, 2L − p, … (the first ones from the previous block) and
// all L results add into the same host-rate outputs, phase 0 first. The
// phases are convolved first; one pass over the ring then adds them in that
// order, hands out the first m samples (clearing them) and keeps the rest.
void Oversampler::Downsample(const float* in, float* out, int count) {
  const int m = count / factor;
  if (m <= 0) return;
  const int i0 = downInRing.writeIndex;
  downInRing.Write(in, count);

  const bool gatheredTogether = GatherPhases(i0, m);
  for (int p = 0; p < factor; ++p) {
    float* phaseInput = gathered.data() + p * blockSize;
    if (!gatheredTogether) Gather(i0 - p, m, phaseInput);
    convolution.Process(phaseInput, m, phases[p].data(), phaseLength, phaseOut[p].data());
  }

  const int d = downOutRing.writeIndex;
  const int mask = downOutRing.mask;
  float* ring = downOutRing.data.data();
  const int total = m + phaseLength - 1;
  int i = 0;
  while (i < total) {
    const int start = (d + i) & mask;
    const int run = std::min(total - i, mask + 1 - start);
    const int leaveRun = std::clamp(m - i, 0, run);
    float* r = ring + start;
    int k = 0;
    for (; k + 4 <= run; k += 4) {
      __m128 v = Load4(r + k);
      for (int p = 0; p < factor; ++p) v = _mm_add_ps(v, Load4(phaseOut[p].data() + i + k));
      if (k + 4 <= leaveRun) {
        Store4(out + i + k, v);
        Store4(r + k, _mm_setzero_ps());
      } else {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        for (int l = 0; l < 4; ++l) {
          if (k + l < leaveRun) {
            out[i + k + l] = lanes[l];
            r[k + l] = 0.0f;
          } else {
            r[k + l] = lanes[l];
          }
        }
      }
    }
    for (; k < run; ++k) {
      float v = r[k];
      for (int p = 0; p < factor; ++p) v = v + phaseOut[p][i + k];
      if (k < leaveRun) {
        out[i + k] = v;
        r[k] = 0.0f;
      } else {
        r[k] = v;
      }
    }
    i += run;
  }
  downOutRing.writeIndex = (d + m) & mask;
}

// For L = 2 and 4: every phase's samples at once, phase p to gathered +
// p·blockSize. Consecutive history samples from i0 − (L − 1) hold phase
// L − 1, …, 1, 0 in turn, so de-interleaving them (a shuffle for L = 2, a
// 4×4 transpose for L = 4) separates the phases, four groups at a time. The
// four groups that straddle the end of the ring, and the last few, are
// picked one by one. Returns false for L = 1 and 3, whose phases are
// gathered one by one.
bool Oversampler::GatherPhases(int i0, int m) {
  if (factor != 2 && factor != 4) return false;
  const int inMask = downInRing.mask;
  const int base = (i0 - (factor - 1)) & inMask;
  const float* history = downInRing.data.data();
  float* dst = gathered.data();
  const auto pickOne = [&](int k) {
    for (int p = 0; p < factor; ++p) {
      dst[p * blockSize + k] = history[(base + factor - 1 - p + k * factor) & inMask];
    }
  };
  int k = 0;
  for (; k + 4 <= m; k += 4) {
    const int start = (base + k * factor) & inMask;
    if (start + 4 * factor > inMask + 1) {
      for (int j = k; j < k + 4; ++j) pickOne(j);
      continue;
    }
    const float* h = history + start;
    if (factor == 2) {
      const __m128 v0 = Load4(h), v1 = Load4(h + 4);
      Store4(dst + blockSize + k, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
      Store4(dst + k, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
    } else {
      __m128 r0 = Load4(h), r1 = Load4(h + 4);
      __m128 r2 = Load4(h + 8), r3 = Load4(h + 12);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      Store4(dst + 3 * blockSize + k, r0);
      Store4(dst + 2 * blockSize + k, r1);
      Store4(dst + blockSize + k, r2);
      Store4(dst + k, r3);
    }
  }
  for (; k < m; ++k) pickOne(k);
  return true;
}

// dst[k] = the input history at index first + k·L (wrapping), k < m.
void Oversampler::Gather(int first, int m, float* dst) {
  const float* history = downInRing.data.data();
  const int inMask = downInRing.mask;
  const int start = first & inMask;
  if (start + (m - 1) * factor <= inMask) {
    const float* h = history + start;
    int k = 0;
    if (factor == 2) {
      for (; k + 4 <= m && 2 * k + 8 <= inMask + 1 - start; k += 4) {
        Store4(dst + k, _mm_shuffle_ps(Load4(h + 2 * k), Load4(h + 2 * k + 4), _MM_SHUFFLE(2, 0, 2, 0)));
      }
    }
    for (; k < m; ++k) dst[k] = h[k * factor];
  } else {
    int index = start;
    for (int k = 0; k < m; ++k) {
      dst[k] = history[index];
      index = (index + factor) & inMask;
    }
  }
}

void Oversampler::Reset() {
  upRing.Clear();
  downInRing.Clear();
  downOutRing.Clear();
}

}  // namespace ovra
