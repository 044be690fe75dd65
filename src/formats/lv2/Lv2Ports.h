#pragma once
// The port layout of the LV2 build, shared by the plug-in, its editor and the
// generator of the bundle's Turtle description, so the three cannot disagree:
// audio inputs, audio outputs, the latency output, the time/position atom
// input, the meter outputs, then one control input per parameter in index
// order.

#include <cstdint>

namespace ovra::lv2 {

// Frames of a host block above which the plug-in keeps its own block size and
// takes the host's blocks in pieces instead (its rings are sized by it).
inline constexpr int kLargestHostBlock = 16384;

struct PortLayout {
  int nInputs = 2;   // audio inputs: 1 or 2
  int nOutputs = 2;  // audio outputs: 1 or 2
  int nMeters = 0;   // control outputs read by the editor
  int nParams = 0;   // control inputs, one per parameter

  uint32_t AudioIn(int k) const { return static_cast<uint32_t>(k); }
  uint32_t AudioOut(int k) const { return static_cast<uint32_t>(nInputs + k); }
  uint32_t Latency() const { return static_cast<uint32_t>(nInputs + nOutputs); }
  uint32_t Events() const { return Latency() + 1; }
  uint32_t Meter(int m) const { return Events() + 1 + static_cast<uint32_t>(m); }
  uint32_t Param(int idx) const { return Meter(nMeters) + static_cast<uint32_t>(idx); }
  uint32_t Count() const { return Param(nParams); }
  // The parameter behind a port, or -1 for a port that is none.
  int ParamOfPort(uint32_t port) const {
    return port >= Param(0) && port < Count() ? static_cast<int>(port - Param(0)) : -1;
  }
};

}  // namespace ovra::lv2
