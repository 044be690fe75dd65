/*
 * Runs the base direct-form-I recursion sample by sample over the two history rings. The rings are
 * wrapped by the coefficient counts, and the write indices are saved back at the end so the next
 * block continues.
 */
#include "dsp/IIRFilter.h"

namespace ovra {

void IIRFilter::Process(float*& in, float*& out, int count) {
  const int nb = feedforwardCount;
  const int na = feedbackCount;
  // With no coefficients, out is left untouched.
  if (nb <= 0 || na <= 0) return;
  const float* b = feedforward.data();
  const float* a = feedback.data();
  float* xs = inputHistory.data.data();
  float* ys = outputHistory.data.data();
  int xw = inputHistory.writeIndex;
  int yw = outputHistory.writeIndex;

  for (int n = 0; n < count; ++n) {
    // The current input is stored first, so k = 0 reads x[n] for b[0].
    xs[xw] = in[n];
    float acc = 0.0f;
    for (int k = 0; k < nb; ++k) {
      int i = xw - k;
      if (i < 0) i += nb;
      acc += b[k] * xs[i];
    }
    for (int k = 1; k < na; ++k) {
      int i = yw - k;
      if (i < 0) i += na;
      acc -= a[k] * ys[i];
    }
    // a[0] divides every output, so it must be nonzero.
    const float y = acc / a[0];
    out[n] = y;
    ys[yw] = y;
    // The new output was stored at yw before advancing, so the next sample reads it as y[n-1].
    if (++xw == nb) xw = 0;
    if (++yw == na) yw = 0;
  }
  inputHistory.writeIndex = xw;
  outputHistory.writeIndex = yw;
}

void IIRFilter::ProcessVector(FloatArray& in, FloatArray& out) {
  float* inData = in.data();
  float* outData = out.data();
  Process(inData, outData, in.size());
}

void IIRFilter::Reset() {
  inputHistory.Clear();
  outputHistory.Clear();
}

}  // namespace ovra
