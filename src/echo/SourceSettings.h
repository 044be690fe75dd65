#pragma once

namespace ovra {

// The per-source settings the plug-in core hands to the echo network, in the
// units the network takes them (the conversions from parameter values are in
// echo/SettingConversions.h). Plain records: no behaviour, no invariants.

struct ModulationSettings {
  float rate = 0.0f;        // LFO rate, Hz
  float depth = 0.0f;       // fraction 0 ... 1 of the largest modulation depth
  float pitchShift = 0.0f;  // balance -1 ... 1 (0: vibrato, +1: up, -1: down)
};

struct DynamicsSettings {
  float attackSeconds = 0.01f;  // envelope time
  float biteFactor = 1.0f;      // y = 10^bite
  float softclipFactor = 1.0f;  // z = 3^level, 1 ... 3
};

struct FilterSettings {
  float lowCutHz = 20.0f;
  float highCutHz = 16000.0f;
  float resonantHz = 2000.0f;
  float resonantQ = 0.001f;
};

struct AllpassGains {
  float swellGain = 0.0f;  // outer level of each diffusion allpass
  float blurGain = 0.0f;   // inner level
};

}  // namespace ovra
