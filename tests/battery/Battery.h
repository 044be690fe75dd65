#pragma once
// The cases and what they share: a case gets a loaded driver and either
// returns normally (pass) or calls Fail() with the reason. Each case runs in
// its own child process, so a crash, an abort or a hang fails that case only.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Driver.h"

namespace ovra::battery {

struct Context {
  Driver& driver;
  // Counts scaled down in builds with sanitizers, which run many times slower.
  double scale = 1.0;
  int Scaled(int n, int least = 1) const { return std::max(least, static_cast<int>(n * scale)); }
};

struct Case {
  const char* name;
  const char* what;
  int timeoutSeconds;
  bool needsDisplay;
  std::function<void(Context&)> run;
};

const std::vector<Case>& AllCases();
// The head-tracking cases (HeadTracking.cpp), part of AllCases.
const std::vector<Case>& HeadTrackingCases();

// Ends the case as failed with a readable reason (never returns).
[[noreturn]] void Fail(const std::string& reason);
// Ends the case as skipped: it does not apply to this module.
[[noreturn]] void Skip(const std::string& reason);
// What a passing case measured, printed on its line instead of its description.
void Note(const std::string& text);
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Probes -----------------------------------------------------------------
// Allocations made by the calling thread while it is marked as the audio thread.
void MarkAudioThread(bool on);
uint64_t AudioThreadAllocations();
// Whether every allocation function is counted (not only operator new).
bool CountsMalloc();
// Bytes in use on the heap, threads and open file descriptors of this process.
int64_t HeapInUse();
int ThreadCount();
int OpenFiles();

// ---- Host helpers -------------------------------------------------------------

// An instance opened, configured and resumed; fails the case when it cannot.
std::unique_ptr<Instance> Start(Context& ctx, double rate = 44100.0, int block = 512);

// Stereo (or whatever the plug-in has) float buffers for one process call.
class Buffers {
 public:
  Buffers(int inputs, int outputs, int frames);
  float** In() { return inPtrs.data(); }
  float** Out() { return outPtrs.data(); }
  float* In(int k) { return in[k].data(); }
  float* Out(int k) { return out[k].data(); }
  int Frames() const { return frames; }
  int Inputs() const { return static_cast<int>(in.size()); }
  int Outputs() const { return static_cast<int>(out.size()); }
  void Fill(float v);
  // Deterministic noise of the given peak in every input channel.
  void Noise(float peak, uint32_t& seed);
  // First non-finite output as "channel k sample i = x", empty when all finite.
  std::string NonFinite() const;
  double OutEnergy() const;
  float OutPeak() const;

 private:
  int frames;
  std::vector<std::vector<float>> in, out;
  std::vector<float*> inPtrs, outPtrs;
};

// Index of the parameter with this exact name, or -1.
int FindParam(Instance& p, const std::string& name);
// As FindParam, but skips the case when the module has no such parameter.
int NeedParam(Instance& p, const std::string& name);

uint32_t Random(uint32_t& seed);
inline double Db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-300)); }

}  // namespace ovra::battery
