// ovra-render as users run it, on small generated files: automation over
// time, tails that end by themselves, batches, the JSON listing, the report
// and the faults found with bad input.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <thread>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "Json.h"
#include "render/RenderToolRig.h"

namespace ovra::render::test {
namespace {

constexpr int kRate = 44100;

// Left-over-right energy in dB of the output window [from, to) seconds.
double BalanceDb(const Stereo& s, double from, double to) {
  double l = 1e-30, r = 1e-30;
  for (size_t i = static_cast<size_t>(from * s.rate); i < static_cast<size_t>(to * s.rate) && i < s.Frames(); ++i) {
    l += s.left[i] * s.left[i];
    r += s.right[i] * s.right[i];
  }
  return 10.0 * std::log10(l / r);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> FolderListing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The direct sound alone ("Direct Only"), moved by the automation: the ear
// that gets the energy follows the keyframes, at their times.
TEST(RenderAutomation, MovesTheEnergyFromOneEarToTheOtherAtTheKeyframedTime) {
  struct Check {
    double from, to;  // seconds
    double sign;      // +1: the left ear louder by 10 dB at least, -1: the right ear
  };
  struct Case {
    const char* name;
    const char* automation;
    std::vector<Check> checks;
  };
  const Case cases[] = {
      {"step at 1.5 s",
       "0 Source * Azimuth = -90 step\n1.5 Source * Azimuth = 90\n",
       {{0.05, 1.47, +1}, {1.53, 2.95, -1}}},
      {"step at 3 beats (120 BPM)",
       "[{\"time\": 0, \"parameter\": \"Source * Azimuth\", \"value\": 90, \"interpolation\": \"step\"},\n"
       " {\"time\": \"3b\", \"parameter\": \"Source * Azimuth\", \"value\": \"-90\"}]\n",
       {{0.05, 1.47, -1}, {1.53, 2.95, +1}}},
      // One full circle to the right in 2 s: right at 0.5 s, behind at 1 s, left at 1.5 s.
      {"circle",
       "0 Source * Azimuth = 0 wrap\n2 Source * Azimuth = 360\n",
       {{0.4, 0.6, -1}, {1.4, 1.6, +1}, {2.4, 2.6, 0}}},
  };
  TempFolder dir;
  WriteWav(dir / "noise.wav", kRate, Noise(3 * kRate, 0.3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "moves.txt", c.automation);
    const ToolRun run = RunTool({"--in", dir / "noise.wav", "--out", dir / "moved.wav", "--preset", "Direct Only",
                                 "--automate", dir / "moves.txt", "--tail", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Stereo out = ReadAudioFile(dir / "moved.wav");
    ASSERT_EQ(out.Frames(), size_t(3 * kRate));
    for (const Check& k : c.checks) {
      const double balance = BalanceDb(out, k.from, k.to);
      SCOPED_TRACE(k.from);
      if (k.sign > 0)
        EXPECT_GT(balance, 10.0);
      else if (k.sign < 0)
        EXPECT_LT(balance, -10.0);
      else
        EXPECT_NEAR(balance, 0.0, 3.0);  // straight ahead again
    }
  }
}

// A head turning one full circle to the left in 8 s, from a pose file: the
// direct sound, straight ahead, goes to the right ear, behind, to the left
// ear and back, as the file says, in every format, and the same on every run.
TEST(RenderHeadTrack, CircleOfYawMovesTheImageAsThePoseFileSays) {
  TempFolder dir;
  WriteWav(dir / "noise.wav", kRate, Noise(8 * kRate, 0.3));
  // Quarter-turn poses, once as plain lines, once as a tracker app's CSV
  // (extra column, other order, 270 written as -90: the shorter way on).
  WriteText(dir / "circle.txt", "# time yaw pitch roll\n0 0 0 0\n2 90 0 0\n4 180 0 0\n6 270 0 0\n8 360 0 0\n");
  WriteText(dir / "circle.csv",
            "timestamp,roll,pitch,yaw,accuracy\n0,0,0,0,3\n2,0,0,90,3\n4,0,0,180,3\n6,0,0,-90,3\n8,0,0,0,3\n");
  struct Check {
    double at;    // seconds
    double sign;  // +1: the left ear louder by 10 dB at least, -1: the right ear, 0: balanced
  };
  const Check checks[] = {{0.1, 0}, {2.0, -1}, {4.0, 0}, {6.0, +1}, {7.9, 0}};
  std::vector<Stereo> renders;
  const struct {
    const char* format;
    const char* file;
  } runs[] = {{"vst2", "circle.txt"},
              {"vst2", "circle.txt"},
              {"vst2", "circle.csv"},
              {"clap", "circle.txt"},
              {"lv2", "circle.txt"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.format) + " " + r.file);
    const std::string out = dir / (std::string("head-") + std::to_string(renders.size()) + ".wav");
    const ToolRun run = RunTool({"--in", dir / "noise.wav", "--out", out, "--preset", "Direct Only", "--format",
                                 r.format, "--head-track", dir / r.file, "--tail", "0", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    renders.push_back(ReadAudioFile(out));
    const Stereo& s = renders.back();
    ASSERT_EQ(s.Frames(), size_t(8 * kRate));
    for (const Check& k : checks) {
      SCOPED_TRACE(k.at);
      const double balance = BalanceDb(s, std::max(0.0, k.at - 0.05), k.at + 0.05);
      if (k.sign > 0)
        EXPECT_GT(balance, 10.0);
      else if (k.sign < 0)
        EXPECT_LT(balance, -10.0);
      else
        EXPECT_NEAR(balance, 0.0, 3.0);
    }
  }
  // Identical on every run, from either file, and through CLAP.
  for (size_t k : {size_t(1), size_t(2), size_t(3)}) {
    ASSERT_EQ(renders[k].Frames(), renders[0].Frames());
    size_t differing = 0;
    for (size_t i = 0; i < renders[0].Frames(); ++i) {
      differing += renders[k].left[i] != renders[0].left[i] || renders[k].right[i] != renders[0].right[i];
    }
    EXPECT_EQ(differing, 0u) << k;
  }

  // A file that is not a pose track stops the render before any audio.
  WriteText(dir / "bad.txt", "0 0 0 0\n1 90 zero 0\n");
  const ToolRun bad = RunTool({"--in", dir / "noise.wav", "--out", dir / "bad.wav", "--head-track", dir / "bad.txt"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_TRUE(Contains(bad.output, "bad.txt:2:")) << bad.output;
}

// Energy above 4 kHz of one channel relative to its whole energy, window by
// window (dB): a fourth-order high-pass (two RBJ biquads, Q 0.54 and 1.31:
// Butterworth) takes a 1 kHz tone down by about 48 dB whatever its level,
// and leaves clicks standing.
std::vector<double> HighBandDb(const std::vector<double>& x, int rate, double windowSeconds) {
  std::vector<double> y = x;
  for (double q : {0.5411961, 1.3065630}) {
    const double w = 2.0 * std::numbers::pi * 4000.0 / rate;
    const double alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  const size_t n = static_cast<size_t>(windowSeconds * rate);
  std::vector<double> db;
  for (size_t start = n; start + n <= y.size(); start += n) {  // the filter's start-up skipped
    double e = 1e-30, all = 1e-30;
    for (size_t i = start; i < start + n; ++i) {
      e += y[i] * y[i];
      all += x[i] * x[i];
    }
    db.push_back(10.0 * std::log10(e / all));
  }
  return db;
}

// A 1 kHz tone straight ahead while the head turns at 360 degrees a second:
// the renderer's cross-fade of every turn over one block adds no broadband
// clicks: relative to the tone, the band above 4 kHz stays as quiet as in a
// static render, window by window.
TEST(RenderHeadTrack, TurningAtOneRevolutionASecondAddsNoClicks) {
  TempFolder dir;
  std::vector<double> tone(4 * kRate);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate);
  WriteWav(dir / "tone.wav", kRate, tone, tone);
  std::string turning;
  for (int k = 0; k <= 16; ++k) turning += std::to_string(0.25 * k) + " " + std::to_string((90 * k) % 360) + " 0 0\n";
  WriteText(dir / "turning.txt", turning);
  WriteText(dir / "static.txt", "0 0 0 0\n");
  Stereo renders[2];
  const char* tracks[2] = {"static.txt", "turning.txt"};
  for (int r = 0; r < 2; ++r) {
    const ToolRun run = RunTool({"--in", dir / "tone.wav", "--out", dir / (std::string(tracks[r]) + ".wav"), "--preset",
                                 "Direct Only", "--head-track", dir / tracks[r], "--tail", "0", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    renders[r] = ReadAudioFile(dir / (std::string(tracks[r]) + ".wav"));
  }
  // The turn is real: the tone goes from ear to ear (at 1 kHz the head
  // shadows one ear by some 6 dB).
  EXPECT_LT(BalanceDb(renders[1], 0.2, 0.3), -4.0);
  EXPECT_GT(BalanceDb(renders[1], 0.7, 0.8), 4.0);
  double worst = -1e9, quietStatic = 1e9, loudStatic = -1e9;
  for (int ch = 0; ch < 2; ++ch) {
    const auto& still = HighBandDb(ch == 0 ? renders[0].left : renders[0].right, kRate, 0.01);
    const auto& moving = HighBandDb(ch == 0 ? renders[1].left : renders[1].right, kRate, 0.01);
    ASSERT_EQ(still.size(), moving.size());
    for (size_t w = 0; w < still.size(); ++w) {
      worst = std::max(worst, moving[w]);
      quietStatic = std::min(quietStatic, still[w]);
      loudStatic = std::max(loudStatic, still[w]);
    }
  }
  // One sample stepping by the tone's amplitude in a 10 ms window would lift
  // the band to some -30 dB of the tone; the margin allowed is 3 dB.
  RecordProperty("high_band_static_db", std::to_string(loudStatic));
  RecordProperty("high_band_turning_worst_db", std::to_string(worst));
  std::printf(
      "above 4 kHz relative to the tone, 10 ms windows: static %.1f ... %.1f dB, turning at 360 deg/s "
      "worst %.1f dB\n",
      quietStatic, loudStatic, worst);
  EXPECT_LT(worst, loudStatic + 3.0);
}

TEST(RenderAutomation, BadFileIsReportedWithItsLineBeforeAnyAudio) {
  TempFolder dir;
  WriteWav(dir / "in.wav", kRate, Noise(kRate, 0.3));
  WriteText(dir / "bad.txt", "0 Source 1 Azimuth = 0\n# a comment\n2 Source 1 Azimut = 90\n");
  ToolRun run = RunTool({"--in", dir / "in.wav", "--out", dir / "out.wav", "--automate", dir / "bad.txt"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Contains(run.output, "bad.txt:3: unknown parameter: Source 1 Azimut")) << run.output;
  EXPECT_FALSE(Contains(run.output, "wrote")) << run.output;
  EXPECT_EQ(FolderListing(dir.path), (std::vector<std::string>{"bad.txt", "in.wav"}));

  WriteText(dir / "range.txt", "0 Source 1 Distance = 0.5\n4 Source 1 Distance = 7\n");
  run = RunTool({"--in", dir / "in.wav", "--out", dir / "out.wav", "--automate", dir / "range.txt"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Contains(run.output, "range.txt:2: 7 is outside the range of Source 1 Distance (0 ... 3")) << run.output;
}

// A noise burst through the default program: --tail auto ends where the
// output last rose above -90 dBFS, measured on a long fixed tail.
TEST(RenderTail, AutoStopsAtTheMeasuredMinus90dBPoint) {
  TempFolder dir;
  const size_t inputFrames = kRate / 2;
  WriteWav(dir / "burst.wav", kRate, Noise(inputFrames, 0.5), Noise(inputFrames, 0.5, 7));
  ToolRun run = RunTool({"--in", dir / "burst.wav", "--out", dir / "fixed.wav", "--tail", "30"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Stereo fixed = ReadAudioFile(dir / "fixed.wav");
  ASSERT_EQ(fixed.Frames(), inputFrames + 30 * kRate);
  const double threshold = std::pow(10.0, -90.0 / 20.0);
  size_t lastLoud = inputFrames;
  for (size_t i = inputFrames; i < fixed.Frames(); ++i) {
    if (std::fabs(fixed.left[i]) >= threshold || std::fabs(fixed.right[i]) >= threshold) lastLoud = i + 1;
  }
  const double measured = static_cast<double>(lastLoud - inputFrames) / kRate;
  ASSERT_GT(measured, 2.0);
  ASSERT_LT(measured, 25.0);

  run = RunTool({"--in", dir / "burst.wav", "--out", dir / "auto.wav"});  // auto is the default
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "tail: ended by silence: the output stayed below -90 dBFS for 0.5 s from there"))
      << run.output;
  const Stereo automatic = ReadAudioFile(dir / "auto.wav");
  const double tail = static_cast<double>(automatic.Frames() - inputFrames) / kRate;
  RecordProperty("measured_minus_90_seconds", std::to_string(measured));
  RecordProperty("auto_tail_seconds", std::to_string(tail));
  EXPECT_NEAR(tail, measured, 0.5 / kRate);
  EXPECT_LE(std::fabs(tail - measured), 0.1 * measured);
  // The same samples as the fixed render, as far as it goes.
  for (size_t i = 0; i < automatic.Frames(); ++i) {
    ASSERT_EQ(automatic.left[i], fixed.left[i]) << i;
    ASSERT_EQ(automatic.right[i], fixed.right[i]) << i;
  }

  run = RunTool({"--in", dir / "burst.wav", "--out", dir / "capped.wav", "--tail-max", "1.5"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "tail: ended by the cap (--tail-max 1.5 s")) << run.output;
  EXPECT_EQ(ReadAudioFile(dir / "capped.wav").Frames(), inputFrames + size_t(1.5 * kRate));
}

TEST(RenderBatch, OneBadFileIsSkippedTheOthersRenderAndTheExitSaysSo) {
  TempFolder dir;
  fs::create_directory(dir.path / "in");
  fs::create_directory(dir.path / "out");
  WriteWav(dir / "in/a.wav", kRate, Noise(kRate / 4, 0.3));
  WriteText(dir / "in/b.wav", "this is no audio file");
  WriteWav(dir / "in/c.wav", 48000, Noise(12000, 0.3), Noise(12000, 0.3, 3));
  const ToolRun run = RunTool({"--in", dir / "in", "--out", dir / "out", "--tail", "1"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "[1/3]")) << run.output;
  EXPECT_TRUE(Contains(run.output, "[3/3]")) << run.output;
  EXPECT_TRUE(Contains(run.output, "b.wav: skipped: cannot read")) << run.output;
  EXPECT_TRUE(Contains(run.output, "rendered 2 of 3 files; failed: ")) << run.output;
  EXPECT_EQ(FolderListing(dir.path / "out"), (std::vector<std::string>{"a-ovra.wav", "c-ovra.wav"}));
  EXPECT_EQ(ReadAudioFile(dir / "out/a-ovra.wav").Frames(), size_t(kRate / 4 + kRate));
  const Stereo c = ReadAudioFile(dir / "out/c-ovra.wav");
  EXPECT_EQ(c.rate, 48000);
  EXPECT_EQ(c.Frames(), size_t(12000 + 48000));

  // Files named one by one, outputs by a pattern; all good: exit 0.
  const ToolRun named = RunTool({"--in", dir / "in/a.wav", "--in", dir / "in/c.wav", "--out",
                                 dir / "out/{name}-wet.flac", "--tail", "0", "--quiet"});
  EXPECT_EQ(named.exitCode, 0) << named.output;
  EXPECT_EQ(ReadAudioFile(dir / "out/a-wet.flac").Frames(), size_t(kRate / 4));
  EXPECT_EQ(ReadAudioFile(dir / "out/c-wet.flac").Frames(), size_t(12000));
}

// Faults found when the tool was tried with bad input: each is refused or
// reported, with nothing left under the final name.
TEST(RenderFaults, OutputEqualToTheInputIsRefusedBeforeAnythingIsRead) {
  TempFolder dir;
  WriteWav(dir / "song.wav", kRate, Noise(kRate / 4, 0.3));
  const Stereo before = ReadAudioFile(dir / "song.wav");
  for (const std::string& out : {dir / "song.wav", (dir.path / "." / "song.wav").string()}) {
    const ToolRun run = RunTool({"--in", dir / "song.wav", "--out", out});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "is the input")) << run.output;
  }
  EXPECT_EQ(ReadAudioFile(dir / "song.wav").left, before.left);
  EXPECT_EQ(FolderListing(dir.path), std::vector<std::string>{"song.wav"});
}

TEST(RenderFaults, UnwritableOutputFolderIsFoundFirstWithTheRealReason) {
  TempFolder dir;
  // root may write anywhere but in /sys.
  std::string locked = "/sys";
  if (geteuid() != 0) {
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    locked = dir / "locked";
  }
  // The input does not even exist: the folder is checked before it is read.
  const ToolRun run = RunTool({"--in", dir / "missing.wav", "--out", locked + "/out.wav"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(
      Contains(run.output, "cannot write " + locked + "/out.wav in the folder " + locked + ": Permission denied"))
      << run.output;
  const ToolRun plot = RunTool({"--in", dir / "missing.wav", "--out", dir / "out.wav", "--plot", locked + "/p.png"});
  EXPECT_TRUE(Contains(plot.output, "Permission denied")) << plot.output;
}

// Interrupted by SIGINT or SIGTERM half-way through an hour of input, the
// tool removes its partial output and ends with the signal's own status.
TEST(RenderFaults, InterruptedRenderRemovesItsPartialOutput) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempFolder dir;
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t feeder = fork();
    if (feeder == 0) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      execl(OVRA_WAV_STREAM_PATH, OVRA_WAV_STREAM_PATH, "3600", "44100", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string out = dir / "long.wav";
    const pid_t tool = fork();
    if (tool == 0) {
      dup2(pipeFds[0], 0);
      close(pipeFds[0]);
      close(pipeFds[1]);
      execl(OVRA_RENDER_PATH, OVRA_RENDER_PATH, "--in", "/dev/stdin", "--out", out.c_str(), "--quiet",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Until the partial output has grown past its header.
    bool writing = false;
    for (int i = 0; i < 2000 && !writing; ++i) {
      for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::error_code ec;
        const auto size = fs::file_size(entry.path(), ec);
        writing =
            writing || (entry.path().filename().string().rfind(".long.wav.partial-", 0) == 0 && !ec && size > 1000000);
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing);
    kill(tool, sig);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(FolderListing(dir.path), std::vector<std::string>{});
  }
}

// --param refuses a number outside the parameter's range, naming the range,
// as --automate does; nothing is rendered.
TEST(RenderFaults, ParamOutsideItsRangeIsRefused) {
  TempFolder dir;
  WriteWav(dir / "in.wav", kRate, Noise(kRate / 10, 0.3));
  struct Case {
    const char* param;
    const char* message;
  };
  const Case cases[] = {
      {"Gain=40", "40 is outside the range of Gain (-60 ... 20)"},
      {"Source 1 Distance=7", "7 is outside the range of Source 1 Distance (0 ... 3)"},
      {"Mix percent=-1", "-1 is outside the range of Mix percent (0 ... 100)"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool({"--in", dir / "in.wav", "--out", dir / "out.wav", "--param", c.param, "--tail", "0"});
    EXPECT_EQ(run.exitCode, 2) << c.param;
    EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    EXPECT_EQ(FolderListing(dir.path), std::vector<std::string>{"in.wav"});
  }
  // The ends themselves are values of the range.
  const ToolRun run = RunTool({"--in", dir / "in.wav", "--out", dir / "out.wav", "--param", "Gain=20", "--tail", "0"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(RenderFaults, ShortWavWarnsOrIsRefusedWithStrict) {
  TempFolder dir;
  WriteWav(dir / "full.wav", kRate, Noise(kRate, 0.3));
  // Cut the file in half, header untouched: it still promises a second.
  const uintmax_t size = fs::file_size(dir / "full.wav");
  fs::copy_file(dir / "full.wav", dir / "cut.wav");
  fs::resize_file(dir / "cut.wav", size - kRate / 2 * 4);
  ToolRun run = RunTool({"--in", dir / "cut.wav", "--out", dir / "out.wav", "--tail", "0"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "warning: " + dir / "cut.wav" + ": the header promises 44100 frames but the file holds 22050"))
      << run.output;
  EXPECT_EQ(ReadAudioFile(dir / "out.wav").Frames(), size_t(kRate / 2));

  run = RunTool({"--in", dir / "cut.wav", "--out", dir / "strict.wav", "--strict"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.output, "refused with --strict")) << run.output;
  EXPECT_FALSE(fs::exists(dir.path / "strict.wav"));
  EXPECT_EQ(FolderListing(dir.path), (std::vector<std::string>{"cut.wav", "full.wav", "out.wav"}));
}

TEST(RenderFaults, NonFiniteInputSamplesAreReportedAndRenderedAsSilence) {
  TempFolder dir;
  std::vector<double> left = Noise(kRate / 2, 0.3), right = Noise(kRate / 2, 0.3, 5);
  left[1234] = std::nan("");
  right[1234] = INFINITY;
  left[9000] = -INFINITY;
  WriteWav(dir / "nan.wav", kRate, left, right);
  const ToolRun run = RunTool({"--in", dir / "nan.wav", "--out", dir / "out.wav", "--tail", "1"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "3 non-finite samples (NaN or infinity), the first at frame 1234 (0.028 s)"))
      << run.output;
  const Stereo out = ReadAudioFile(dir / "out.wav");
  ASSERT_EQ(out.Frames(), size_t(kRate / 2 + kRate));
  size_t finite = 0;
  for (size_t i = 0; i < out.Frames(); ++i) finite += std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
  EXPECT_EQ(finite, out.Frames());
}

TEST(RenderList, JsonListsParametersWithRangesAndMenusAndProgramsByCategory) {
  const ToolRun run = RunTool({"--list", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const JsonValue doc = ParseJson(run.output);
  const JsonValue* params = doc.Find("parameters");
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->items.size(), 251u);
  struct Case {
    int index;
    const char* name;
    const char* unit;
    double min, max, def, step;
    size_t menu;
  };
  const Case cases[] = {
      {0, "Mix percent", "%", 0, 100, 100, 1, 0},
      {1, "Gain", "dB", -60, 20, 0, 1, 0},
      {35, "Source 1 Azimuth", "Degrees", -180, 180, 40, 1, 0},
      {38, "Source 1 Delay", "ms", 5, 1000, 125, 1, 0},
      {37, "Source 1 Distance", "Meters", 0, 3, 1.5, 0.01, 0},
      {57, "Source 1 Tempo Sync", "Mode", 0, 24, 0, 1, 25},
      {67, "Source 2 Mute", "Flag", 0, 1, 1, 1, 2},
      {245, "Oversample Factor", "Selection", 0, 7, 0, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue& p = params->items[size_t(c.index)];
    EXPECT_EQ(p.Find("index")->number, c.index);
    EXPECT_EQ(p.Find("name")->text, c.name);
    EXPECT_EQ(p.Find("unit")->text, c.unit);
    EXPECT_DOUBLE_EQ(p.Find("min")->number, c.min);
    EXPECT_DOUBLE_EQ(p.Find("max")->number, c.max);
    EXPECT_DOUBLE_EQ(p.Find("default")->number, c.def);
    EXPECT_DOUBLE_EQ(p.Find("step")->number, c.step);
    const JsonValue* menu = p.Find("menu");
    EXPECT_EQ(menu ? menu->items.size() : 0u, c.menu);
  }
  const JsonValue& sync = *params->items[57].Find("menu");
  EXPECT_EQ(sync.items[12].Find("text")->text, "1/4D");
  EXPECT_EQ(sync.items[12].Find("value")->number, 12);
  size_t programs = 0;
  for (const JsonValue& category : doc.Find("programs")->items) {
    EXPECT_FALSE(category.Find("category")->text.empty());
    programs += category.Find("programs")->items.size();
  }
  EXPECT_EQ(programs, 110u);
  EXPECT_EQ(doc.Find("programs")->items[0].Find("programs")->items[0].Find("name")->text, "Default");
}

// A 997 Hz sine at -20 dBFS in both channels, passed dry: -20.0 LUFS (the
// reference tone reads -3.01 LUFS per channel at 0 dBFS) and a -20 dBFS peak.
TEST(RenderReport, PeakLoudnessAndClipping) {
  TempFolder dir;
  std::vector<double> sine(3 * kRate);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = 0.1 * std::sin(2 * std::numbers::pi * 997.0 * double(i) / kRate);
  WriteWav(dir / "tone.wav", kRate, sine, sine);
  ToolRun run =
      RunTool({"--in", dir / "tone.wav", "--out", dir / "out.wav", "--param", "Mix percent=0", "--tail", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  double peak = 0, lufs = 0;
  const size_t at = run.output.find("  peak ");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "  peak %lf dBFS, integrated loudness %lf LUFS", &peak, &lufs), 2)
      << run.output;
  EXPECT_NEAR(peak, -20.0, 0.01);
  EXPECT_NEAR(lufs, -20.0, 0.1);
  EXPECT_TRUE(Contains(run.output, "no clipping")) << run.output;

  for (double& x : sine) x *= 20.0;  // peaks at +6 dBFS
  WriteWav(dir / "hot.wav", kRate, sine, sine);
  run = RunTool({"--in", dir / "hot.wav", "--out", dir / "hot-out.wav", "--param", "Mix percent=0", "--tail", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "peak 6.02 dBFS")) << run.output;
  EXPECT_TRUE(Contains(run.output, "samples above 0 dBFS")) << run.output;
}

TEST(RenderPlot, WritesOnePngOfAnAutomatedRender) {
  TempFolder dir;
  WriteText(
      dir / "circle.txt",
      "0 Source 1 Azimuth = 0 wrap\n2 Source 1 Azimuth = 360\n0 Source 1 Distance = 3\n2 Source 1 Distance = 0.5\n");
  const ToolRun run =
      RunTool({"--out", dir / "demo.wav", "--automate", dir / "circle.txt", "--plot", dir / "demo.png", "--tail", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::ifstream png(dir / "demo.png", std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(FolderListing(dir.path), (std::vector<std::string>{"circle.txt", "demo.png", "demo.wav"}));
}

// --format clap loads Ovra.clap through our CLAP host: with the same preset,
// parameters and block size its render equals the VST 2.4 module's sample for
// sample, in single and double precision, and it lists the same parameters
// and programs.
TEST(RenderFormats, ClapAndVst3ModulesRenderWhatTheVstModuleRenders) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"wide", {"--preset", "(2) Wide", "--tail", "2"}},
      {"mallet-double", {"--preset", "(2A) Dual-mallet", "--param", "Gain=-6", "--double", "--tail", "1"}},
      {"block-333", {"--preset", "(3M) Trident", "--block", "333", "--tempo", "96", "--tail", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Stereo> renders;
    for (const char* format : {"vst2", "clap", "vst3"}) {
      std::vector<std::string> args = c.args;
      const std::string out = dir / (std::string(c.name) + "-" + format + ".wav");
      args.insert(args.end(), {"--format", format, "--quiet", "--out", out});
      const ToolRun run = RunTool(args);
      ASSERT_EQ(run.exitCode, 0) << run.output;
      renders.push_back(ReadAudioFile(out));
    }
    for (size_t f = 1; f < renders.size(); ++f) {
      SCOPED_TRACE(f == 1 ? "clap" : "vst3");
      ASSERT_EQ(renders[0].Frames(), renders[f].Frames());
      ASSERT_GT(renders[0].Frames(), 44100u);
      double energy = 0.0;
      for (size_t i = 0; i < renders[0].Frames(); ++i) {
        ASSERT_EQ(renders[0].left[i], renders[f].left[i]) << i;
        ASSERT_EQ(renders[0].right[i], renders[f].right[i]) << i;
        energy += renders[0].left[i] * renders[0].left[i];
      }
      EXPECT_GT(energy, 1.0);
    }
  }
  for (const char* format : {"clap", "vst3"}) {
    SCOPED_TRACE(format);
    const ToolRun list = RunTool({"--list", "--json", "--format", format});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    const JsonValue doc = ParseJson(list.output);
    EXPECT_EQ(doc.Find("format")->text, format);
    ASSERT_EQ(doc.Find("parameters")->items.size(), 251u);
    EXPECT_EQ(doc.Find("parameters")->items[57].Find("menu")->items[12].Find("text")->text, "1/4D");
    size_t programs = 0;
    for (const JsonValue& category : doc.Find("programs")->items) programs += category.Find("programs")->items.size();
    EXPECT_EQ(programs, 110u);
  }
  const ToolRun bad = RunTool({"--format", "aax"});
  EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
}  // namespace ovra::render::test

namespace ovra::render::test {
namespace {

// .ogg writes Ogg Vorbis: the same render as the WAV file, lossy but close,
// in a fraction of the space (the sound examples of the documentation).
TEST(RenderFormats, OggOutputIsTheRenderInLittleSpace) {
  TempFolder dir;
  for (const char* name : {"demo.wav", "demo.ogg"}) {
    const ToolRun run = RunTool({"--quiet", "--preset", "(3) Wing", "--tail", "1", "--out", dir / name});
    ASSERT_EQ(run.exitCode, 0) << run.output;
  }
  const Stereo wav = ReadAudioFile(dir / "demo.wav");
  const Stereo ogg = ReadAudioFile(dir / "demo.ogg");
  ASSERT_EQ(ogg.rate, wav.rate);
  ASSERT_EQ(ogg.Frames(), wav.Frames());
  double signal = 0.0, error = 0.0;
  for (size_t i = 0; i < wav.Frames(); ++i) {
    signal += wav.left[i] * wav.left[i] + wav.right[i] * wav.right[i];
    const double dl = ogg.left[i] - wav.left[i], dr = ogg.right[i] - wav.right[i];
    error += dl * dl + dr * dr;
  }
  ASSERT_GT(signal, 0.0);
  EXPECT_LT(error / signal, 0.05);  // better than -13 dB: the same sound
  EXPECT_LT(fs::file_size(dir / "demo.ogg") * 8, fs::file_size(dir / "demo.wav"));
}

// Installed as a package installs it (<prefix>/bin/ovra-render beside
// <prefix>/lib/vst/Ovra.so and <prefix>/lib/clap/Ovra.clap), the tool loads
// the installed modules without --plugin.
TEST(RenderInstalled, FindsTheModulesOfItsPrefix) {
  TempFolder dir;
  const fs::path built = fs::path(OVRA_RENDER_PATH).parent_path() / ".." / ".." / "src" / "plugin";
  const fs::path prefix = dir / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "vst");
  fs::create_directories(prefix / "lib" / "clap");
  fs::copy_file(OVRA_RENDER_PATH, prefix / "bin" / "ovra-render");
  fs::permissions(prefix / "bin" / "ovra-render", fs::perms::owner_all);
  struct Case {
    const char* format;
    const char* folder;
    const char* file;
  };
  for (const Case& c : {Case{"vst2", "vst", "Ovra.so"}, Case{"clap", "clap", "Ovra.clap"}}) {
    SCOPED_TRACE(c.format);
    const fs::path listing = dir / (std::string(c.format) + ".txt");
    const std::string command =
        (prefix / "bin" / "ovra-render").string() + " --format " + c.format + " --list > " + listing.string() + " 2>&1";
    // Not yet installed: not found.
    EXPECT_NE(std::system(command.c_str()), 0);
    fs::copy_file(built / c.file, prefix / "lib" / c.folder / c.file);
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(listing);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(Contains(text.str(), "Source 3 Feedback Damp")) << text.str();
  }
}

}  // namespace
}  // namespace ovra::render::test
