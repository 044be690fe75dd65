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

}  // namespace ovra::test
