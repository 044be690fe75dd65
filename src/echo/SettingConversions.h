#pragma once

#include <cstdint>

#include "echo/SourceSettings.h"

namespace ovra {

// Conversions from the per-source parameter values to the arguments of the
// echo network's setting operations. Each runs once per parameter change.
// The precision of every step is part of the result and is noted below.

// Echo line delay D in samples (half the echo period) for a free-running
// source: trunc(max(ms, 10) * 0.0005 * fs), double precision. The shortest
// echo period is therefore 10 ms.
int32_t DelayFromMilliseconds(int delayMs, int sampleRate);

// D for a tempo-synced source, division `tempoSync` 1 ... 24 ("2/1" ...
// "1/64", the dotted ones, then the triplets) at hostTempo beats per minute:
// trunc(max(60000 / max(T, 1), 10) * 0.001 * fs * 2^(3 - k) * 0.5 * f) with
// k = (m - 1) mod 8 and f = 1, 1.5 or 2/3, double precision.
int32_t DelayFromTempo(int tempoSync, double hostTempo, int sampleRate);

// D as the core chooses it: synced when tempoSync != 0 and the host reports
// a tempo, free running otherwise.
int32_t SourceDelaySamples(int tempoSync, double hostTempo, int delayMs, int sampleRate);

// Coefficients of the feedback shelf s[n] = b x[n] - a s[n-1].
struct ShelfCoefficients {
  float a = 0.0f;
  float b = 1.0f;
};

// Shelf with gain c = 10^((S - 100) * 0.05 * t) at 0 Hz (0 when S is 0) and
// d = 10^(-0.05 * R * t) at the Nyquist frequency, t = D / fs seconds;
// single precision throughout.
ShelfCoefficients FeedbackShelf(float strengthPercent, float dampDbPerSecond, int32_t delay, int sampleRate);

// Rate (Hz), depth (fraction) and pitch-shift balance pass unchanged.
ModulationSettings ModulationFromParameters(float rateHz, float depth, float pitchShift);

// swell = float(Swell % * 0.01 * 1/e), blur = float(Blur % * 0.01 * 0.8),
// double precision.
AllpassGains AllpassGainsFromParameters(double swellPercent, double blurPercent);
// The single-precision form the core uses when it repeats the master
// source's gains for the linked sources: swell * 0.0036787945f,
// blur * 0.008f.
AllpassGains AllpassGainsFromParametersSingle(float swellPercent, float blurPercent);

// attackSeconds = ms * 0.001, biteFactor = 10^bite, softclipFactor =
// 3^level, double precision stored as float.
DynamicsSettings DynamicsFromParameters(int attackMs, double attackBite, double softclipLevel);

// Low cut, high cut and resonance frequency: min(max(kHz * 1000, 20),
// 0.455 * fs), double precision.
float CutoffFromKilohertz(double kilohertz, int sampleRate);
// Resonance Q from the amount q (0 ... 1): 10^(5 q^2 - 3), 0.001 ... 100.
float ResonanceQFromAmount(double amount);

// Swirl angle in radians: float((percent * 0.01f) * pi / 4); 100 % is pi/4.
float SwirlAngleFromPercent(float swirlPercent);

}  // namespace ovra
