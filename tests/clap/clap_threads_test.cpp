// Editor edits from the editor's own thread while the host's audio thread
// processes: every gesture reaches the host, in order, through the process
// calls' output events, and the audio thread never waits for the editor.
// Run under ThreadSanitizer too (label "threads").

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ClapHost.h"
#include "platform/clap/ClapPlugin.h"
#include "plugin/Parameters.h"

namespace ovra {
namespace {


TEST(ClapThreads, EditorGesturesReachTheHostInOrderWhileProcessing) {
  ClapHost host(OVRA_CLAP_PATH);
  host.Create();
  PluginBase& core = *ClapPlugin::PluginOf(host.Plugin());
  ASSERT_TRUE(host.Activate(48000.0, 1, 256));
  ASSERT_TRUE(host.StartProcessing());

  // What the editor sends: gestures on a few parameters, two values each.
  const int params[] = {kGain, kMixPercent, SourceParamIndex(2, kSourceAzimuth), SourceParamIndex(5, kSourceDistance)};
  std::vector<ClapOutEvent> sent;
  for (int g = 0; g < 300; ++g) {
    const int p = params[g % 4];
    const double x1 = (g % 17) / 16.0;
    const double x2 = (g % 5) / 4.0;
    const Parameter& param = *core.GetParam(p);
    sent.push_back({clap::kEventParamGestureBegin, static_cast<uint32_t>(p), 0.0});
    sent.push_back({clap::kEventParamValue, static_cast<uint32_t>(p), param.FromNormalized(x1)});
    sent.push_back({clap::kEventParamValue, static_cast<uint32_t>(p), param.FromNormalized(x2)});
    sent.push_back({clap::kEventParamGestureEnd, static_cast<uint32_t>(p), 0.0});
  }

  std::vector<float> buffer(256, 0.0f);
  float* ch[2] = {buffer.data(), buffer.data()};
  host.Process(ch, ch, 2, 256);  // the audio thread runs before the editor starts
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (size_t k = 0; k < sent.size(); k += 4) {
      const int p = static_cast<int>(sent[k].param);
      const Parameter& param = *core.GetParam(p);
      core.BeginInformHostOfParamChange(p);
      core.SetParameterFromUI(p, param.ToNormalized(sent[k + 1].value));
      core.SetParameterFromUI(p, param.ToNormalized(sent[k + 2].value));
      core.EndInformHostOfParamChange(p);
      if (k % 40 == 0) std::this_thread::yield();
    }
    done = true;
  });
  while (!done.load()) host.Process(ch, ch, 2, 256);
  editor.join();
  host.Process(ch, ch, 2, 256);  // carries whatever came after the last block

  EXPECT_EQ(host.outEvents, sent);
  EXPECT_EQ(host.flushRequests.load(), 0);  // processing: no flush needed
  EXPECT_EQ(host.threadViolations, 0);
}

}  // namespace
}  // namespace ovra
