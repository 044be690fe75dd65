#pragma once
// The render host's built-in demo phrase, shared with the tests that listen
// to the presets.

#include <cstddef>
#include <vector>

namespace ovra {

struct StereoAudio {
  int rate = 44100;
  std::vector<double> left;
  std::vector<double> right;
  size_t Frames() const { return left.size(); }
};

// Two bars at 120 BPM of drum hits (a low thump and a noise snap) and plucked
// notes (Karplus-Strong), 4 s at 44100 Hz, fully deterministic.
StereoAudio DemoPhrase();

}  // namespace ovra
