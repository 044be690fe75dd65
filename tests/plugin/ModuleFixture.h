#pragma once
// Loads the built Ovra.so through its entry point and sets it up the way
// hosts do: open, sample rate, block size, resume.

#include <memory>

#include "VstHost.h"

namespace ovra::test {

inline std::unique_ptr<VstHost> LoadOvra(int blockSize = 512, double rate = 44100.0, bool resume = true) {
  auto host = std::make_unique<VstHost>(OVRA_MODULE_PATH);
  host->Open();
  host->SetSampleRate(rate);
  host->SetBlockSize(blockSize);
  if (resume) host->Resume();
  return host;
}

// Gives every parameter a different value, as host automation would set
// them (deterministic for a seed).
inline void ScrambleParameters(VstHost& host, unsigned seed) {
  for (int i = 0; i < host.NumParams(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    host.SetParameter(i, static_cast<float>(seed >> 8) / 16777216.0f);
  }
}

}  // namespace ovra::test
