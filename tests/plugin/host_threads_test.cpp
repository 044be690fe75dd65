// Hosts call from several threads at once: the audio thread processes (and
// with some hosts suspends and resumes), while the UI and main threads set
// parameters, read displays and change programs. The instance mutex keeps the
// output exactly one block behind the input throughout.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ModuleFixture.h"
#include "formats/vst2/VstAbi.h"

namespace ovra {
namespace {

TEST(HostThreads, ParameterTrafficDuringProcessingKeepsTheLag) {
  auto host = test::LoadOvra(256);
  host->SetParameter(0, 0.0f);  // Mix 0 %: the output is the dry input
  std::atomic<bool> done{false};
  std::thread ui([&] {
    unsigned seed = 1;
    while (!done.load()) {
      seed = seed * 1664525u + 1013904223u;
      const int idx = 1 + static_cast<int>((seed >> 8) % 250);  // everything but "Mix percent"
      host->SetParameter(idx, static_cast<float>(seed >> 8) / 16777216.0f);
      (void)host->ParamDisplay(idx);
      (void)host->GetParameter(idx);
    }
  });
  std::vector<float> all;
  std::vector<float> inL(100), inR(100), outL(100), outR(100);
  size_t t = 0;
  for (int block = 0; block < 300; ++block) {
    for (size_t i = 0; i < 100; ++i, ++t) inL[i] = inR[i] = static_cast<float>(t % 1000) * 1e-3f;
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    host->ProcessFloat(in, out, 100);
    all.insert(all.end(), outL.begin(), outL.end());
  }
  done = true;
  ui.join();
  for (size_t s = 512; s < all.size(); ++s) ASSERT_EQ(all[s], static_cast<float>((s - 256) % 1000) * 1e-3f) << s;
}

TEST(HostThreads, SuspendAndResumeFromTheAudioThreadWhileTheMainThreadChangesPrograms) {
  auto host = test::LoadOvra(128);
  std::atomic<bool> done{false};
  std::thread main([&] {
    int program = 0;
    while (!done.load()) {
      host->Dispatch(vst::effSetProgram, 0, program);
      program = (program + 1) % 4;
      (void)host->ProgramName(program);
    }
  });
  std::vector<float> l(128, 0.1f), r(128, 0.2f);
  for (int block = 0; block < 200; ++block) {
    float* io[2] = {l.data(), r.data()};
    host->ProcessFloat(io, io, 128);
    if (block % 50 == 49) {
      host->Suspend();
      host->Resume();
    }
  }
  done = true;
  main.join();
  EXPECT_EQ(host->Effect().initialDelay, 128);
}

// The automation of the real-time harness in miniature: parameters, the
// oversampling factor and programs from one thread, the host's editor thread
// choosing items, while the audio thread processes. Every change reaches the
// audio thread whole and the output stays finite.
TEST(HostThreads, AutomationOversamplingAndProgramsWhileProcessing) {
  auto host = test::LoadOvra(256);
  std::atomic<bool> done{false};
  std::thread automation([&] {
    long tick = 0;
    while (!done.load()) {
      host->SetParameter(9 + 26 * 1 + 3, static_cast<float>((tick % 100) / 100.0));  // "Source 1 Delay"
      host->SetParameter(3, static_cast<float>((tick % 37) / 37.0));                 // "Swirl percent"
      if (tick % 10 == 0) host->SetParameter(245, (tick / 10) % 2 ? 1.0f / 7.0f : 0.0f);
      if (tick % 50 == 0) host->Dispatch(vst::effSetProgram, 0, (tick / 50) % 5);
      (void)host->Dispatch(vst::effGetTailSize);
      ++tick;
    }
  });
  std::vector<float> l(256), r(256);
  for (int block = 0; block < 300; ++block) {
    for (int i = 0; i < 256; ++i) l[i] = r[i] = static_cast<float>((block * 256 + i) % 200) * 1e-3f - 0.1f;
    float* io[2] = {l.data(), r.data()};
    host->ProcessFloat(io, io, 256);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << block << " " << i;
  }
  done = true;
  automation.join();
}

}  // namespace
}  // namespace ovra
