#pragma once
// How long the output can keep sounding after the input falls silent, from
// the parameter values alone (so any thread can ask while audio runs).

#include <span>

#include "plugin/Parameters.h"

namespace ovra {

// Decays slower than this many seconds to -90 dB count as ringing
// indefinitely.
constexpr double kTailRingsForeverSeconds = 60.0;

// The tail in samples for the parameter values (plain, index order) at the
// sample rate, block size and host tempo (0: none reported); `infinite` when
// the feedback rings for minutes or does not decay at all. Conservative: the
// echo network is taken to decay at the rate of its slowest feedback band,
// behind its longest echo period, the master source after its pre-delay,
// each followed by the filters, the DC blockers and the block of
// re-buffering.
int EstimateTailSamples(std::span<const double, kNumParams> values, int sampleRate, int blockSize, double hostTempo,
                        int infinite);

}  // namespace ovra
