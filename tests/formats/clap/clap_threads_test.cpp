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
#include "formats/clap/ClapPlugin.h"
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
  // A value equal to the parameter's current one tells the host nothing.
  std::vector<ClapOutEvent> sent;
  std::vector<ClapOutEvent> edits;  // what the editor does, four per gesture
  std::vector<double> current(kNumParams);
  for (int i = 0; i < kNumParams; ++i) current[static_cast<size_t>(i)] = core.GetParam(i)->Value();
  for (int g = 0; g < 300; ++g) {
    const int p = params[g % 4];
    const Parameter& param = *core.GetParam(p);
    const double values[2] = {param.FromNormalized((g % 17) / 16.0), param.FromNormalized((g % 5) / 4.0)};
    sent.push_back({clap::kEventParamGestureBegin, static_cast<uint32_t>(p), 0.0});
    edits.push_back(sent.back());
    for (double v : values) {
      edits.push_back({clap::kEventParamValue, static_cast<uint32_t>(p), v});
      if (v == current[static_cast<size_t>(p)]) continue;
      current[static_cast<size_t>(p)] = v;
      sent.push_back(edits.back());
    }
    sent.push_back({clap::kEventParamGestureEnd, static_cast<uint32_t>(p), 0.0});
    edits.push_back(sent.back());
  }

  std::vector<float> buffer(256, 0.0f);
  float* ch[2] = {buffer.data(), buffer.data()};
  host.Process(ch, ch, 2, 256);  // the audio thread runs before the editor starts
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (size_t k = 0; k < edits.size(); k += 4) {
      const int p = static_cast<int>(edits[k].param);
      const Parameter& param = *core.GetParam(p);
      core.BeginInformHostOfParamChange(p);
      core.SetParameterFromUI(p, param.ToNormalized(edits[k + 1].value));
      core.SetParameterFromUI(p, param.ToNormalized(edits[k + 2].value));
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
