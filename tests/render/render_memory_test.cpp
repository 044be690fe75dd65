// The render streams: an hour of input, generated as it is read, renders in
// the memory a minute takes.
#include <gtest/gtest.h>

#include <string>

#include "render/RenderToolRig.h"

namespace ovra::render::test {
namespace {

TEST(RenderMemory, HourLongInputRendersInFlatMemory) {
  TempFolder dir;
  constexpr int kRate = 4000;  // low, so the hour takes seconds
  auto render = [&](int seconds) {
    const std::string out = dir / ("out-" + std::to_string(seconds) + ".flac");
    const ToolRun run = RunTool(
        {"--in", "/dev/stdin", "--out", out, "--preset", "Direct Only", "--tail", "1", "--block", "4096", "--quiet"},
        {OVRA_WAV_STREAM_PATH, std::to_string(seconds), std::to_string(kRate)});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadAudioFile(out).Frames(), size_t(seconds + 1) * kRate);
    fs::remove(out);
    return run.maxRssKb;
  };
  const long minute = render(60);
  const long hour = render(3600);
  RecordProperty("peak_rss_kb_minute", std::to_string(minute));
  RecordProperty("peak_rss_kb_hour", std::to_string(hour));
  std::printf("peak memory: %ld KB for a minute, %ld KB for an hour\n", minute, hour);
  // Holding the hour would take 3600 * 4000 * 2 * 8 bytes = 230 MB per copy.
  EXPECT_LT(hour - minute, 16 * 1024);
}

}  // namespace
}  // namespace ovra::render::test
