// Automation a host plays on its real-time audio thread: setParameter there
// takes no lock, even while another thread holds the instance for a long
// change, and a change of an echo line's delay or of "Oversample Factor"
// needs no buffers built: it sounds from the next block exactly as the same
// change made from the host's main thread, even while the module's runner
// thread cannot run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ModuleFixture.h"
#include "platform/PluginBase.h"
#include "formats/vst2/VstAbi.h"
#include "formats/vst2/VstPlugin.h"
#include "plugin/Parameters.h"
#include "support/Noise.h"

namespace ovra {
namespace {

constexpr int kBlock = 256;

struct Session {
  std::unique_ptr<VstHost> host = test::LoadOvra(kBlock);
  std::vector<float> heard;
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
  void Blocks(const std::vector<float>& input, int from, int count) {
    for (int b = from; b < from + count; ++b) {
      std::vector<float> in(input.begin() + b * kBlock, input.begin() + (b + 1) * kBlock);
      float* ins[2] = {in.data(), in.data()};
      float* outs[2] = {left.data(), right.data()};
      host->ProcessFloat(ins, outs, kBlock);
      heard.insert(heard.end(), left.begin(), left.end());
      heard.insert(heard.end(), right.begin(), right.end());
    }
  }
  PluginBase& Core() { return *VstPlugin::PluginOf(&host->Effect()); }
};

TEST(RealtimeAutomation, TakesNoLockAndLandsAtItsBlock) {
  const std::vector<double> noise = test::ScaledNoise(24 * kBlock, 0.5);
  const std::vector<float> input(noise.begin(), noise.end());
  const int delay = SourceParamIndex(1, kSourceDelay);
  const int longDelay = SourceParamIndex(8, kSourceDelay);
  const float oversampleX3 = 1.0f / 7.0f;
  const float delay37 = (37.0f - 5.0f) / 995.0f;

  Session automated, fromMain;
  for (Session* r : {&automated, &fromMain}) {
    r->host->SetParameter(SourceParamIndex(1, kSourceLink), 0.0f);
    r->Blocks(input, 0, 8);
  }

  // Another thread holds the instance for as long as the audio thread might
  // wait, and so keeps the runner thread from running; the automation must
  // neither wait for it nor need the runner to sound.
  std::atomic<bool> automationDone{false};
  std::atomic<bool> holderTimedOut{false};
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard lock(automated.Core().Mutex());
    holding = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!automationDone.load()) {
      if (std::chrono::steady_clock::now() > until) {
        holderTimedOut = true;
        break;
      }
      std::this_thread::yield();
    }
  });
  while (!holding.load()) std::this_thread::yield();
  automated.host->processLevel = vst::kProcessLevelRealtime;
  automated.host->SetParameter(kOversampleFactor, oversampleX3);
  automated.host->SetParameter(delay, delay37);
  automated.host->SetParameter(longDelay, 1.0f);
  automated.host->SetParameter(kGain, 0.5f);
  automated.Blocks(input, 8, 8);
  automated.host->SetParameter(delay, 0.0f);  // the shortest
  automated.Blocks(input, 16, 8);
  automated.host->processLevel = 0;
  automationDone = true;
  holder.join();
  EXPECT_FALSE(holderTimedOut.load()) << "setParameter or processing waited for the thread holding the instance";

  fromMain.host->SetParameter(kOversampleFactor, oversampleX3);
  fromMain.host->SetParameter(delay, delay37);
  fromMain.host->SetParameter(longDelay, 1.0f);
  fromMain.host->SetParameter(kGain, 0.5f);
  fromMain.Blocks(input, 8, 8);
  fromMain.host->SetParameter(delay, 0.0f);
  fromMain.Blocks(input, 16, 8);
  EXPECT_EQ(automated.Core().GetParam(delay)->Value(), 5.0);
  EXPECT_EQ(automated.Core().GetParam(longDelay)->Value(), 1000.0);
  EXPECT_EQ(automated.Core().GetParam(kOversampleFactor)->Value(), 1.0);
  EXPECT_EQ(automated.heard, fromMain.heard);

  // The runner then does the rest (the editor's side) within a few of its
  // rounds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (automated.Core().HasDeferredChanges() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(automated.Core().HasDeferredChanges()) << "the runner thread never ran";
}

}  // namespace
}  // namespace ovra
