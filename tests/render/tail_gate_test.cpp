// The end of an automatic tail, on made-up output: loud and silent runs
// against the silence window, the plug-in's first guess and the cap.
#include <gtest/gtest.h>

#include <vector>

#include "TailGate.h"

namespace ovra::render {
namespace {

struct Stretch {
  size_t frames;
  bool loud;
};

struct Outcome {
  size_t written = 0;  // frames in the file
  bool bySilence = false;
  bool byCap = false;
};

// Feeds the runs (then silence) through a gate as the render host does.
Outcome Feed(TailGate gate, const std::vector<Stretch>& runs) {
  Outcome o;
  size_t held = 0;
  std::vector<bool> frames;
  for (const Stretch& r : runs) frames.insert(frames.end(), r.frames, r.loud);
  frames.resize(100000, false);
  for (bool loud : frames) {
    const double x = loud ? 0.5 : 1e-6;
    switch (gate.Next(x, -x)) {
      case TailGate::Verdict::Write:
        o.written += held + 1;
        held = 0;
        break;
      case TailGate::Verdict::Hold:
        ++held;
        break;
      case TailGate::Verdict::EndBySilence:
        o.bySilence = true;
        return o;
      case TailGate::Verdict::EndByCap:
        o.written += held;
        o.byCap = true;
        return o;
    }
  }
  return o;
}

TEST(TailGate, EndsWhereTheOutputFellSilentForGoodOrAtTheCap) {
  constexpr size_t kSilence = 50, kCap = 1000;
  constexpr double kThreshold = 1e-4;  // the made-up silence is 1e-6, the sound 0.5
  struct Case {
    const char* name;
    size_t guess;
    std::vector<Stretch> runs;
    Outcome expected;
  };
  const Case cases[] = {
      {"silent from the start", 0, {}, {0, true, false}},
      {"sound, then silence", 0, {{200, true}}, {200, true, false}},
      {"a gap shorter than the window is kept", 0, {{100, true}, {49, false}, {10, true}}, {159, true, false}},
      {"a gap as long as the window ends it", 0, {{100, true}, {50, false}, {10, true}}, {100, true, false}},
      {"silence inside the guess does not end it", 400, {{200, true}, {150, false}, {10, true}}, {360, true, false}},
      {"the guess alone does not lengthen the file", 400, {{200, true}}, {200, true, false}},
      {"a guess beyond the cap: silence until the cap ends it", 5000, {{200, true}}, {200, true, false}},
      {"never silent: the cap", 0, {{5000, true}}, {kCap, false, true}},
      {"silent at the cap: held frames are written", 0, {{980, true}, {30, false}}, {kCap, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A guess beyond the cap is clipped to it, as the host does.
    const Outcome o = Feed(TailGate(kSilence, std::min(c.guess, kCap), kCap, kThreshold), c.runs);
    EXPECT_EQ(o.written, c.expected.written);
    EXPECT_EQ(o.bySilence, c.expected.bySilence);
    EXPECT_EQ(o.byCap, c.expected.byCap);
  }
}

}  // namespace
}  // namespace ovra::render
