#pragma once
// ovra-render's words about a render on stderr: the progress of a long
// input, the warnings about the input, the end report (tail, peak,
// loudness, clipping) and the --plot figure.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "AudioFiles.h"
#include "Jobs.h"
#include "Options.h"
#include "Plot.h"

namespace ovra::render {

// The figures of one render.
struct Report {
  size_t inputFrames = 0;
  size_t tailFrames = 0;
  bool endedBySilence = false;
  bool fixedTail = false;
  int64_t reportedTail = 0;
  double peak = 0.0;
  size_t clipped = 0;
  double lufs = std::numeric_limits<double>::quiet_NaN();
  int rate = 44100;
  int channels = 2;
  size_t latency = 0;
};

// "rendering: NN%" in steps of 10 while an input longer than 20 s is read
// (not with --quiet, nor for an input of unknown length).
class Progress {
 public:
  Progress(bool quiet, const InputStream& in);
  // After each block while the input is still read.
  void Update(const InputStream& in, bool inputEnded);
  // After the last block.
  void End();

 private:
  bool show = false;
  sf_count_t promised = 0;
  int lastPercent = -10;
};

// After the last block: a stream that ended short of its header (refused
// with --strict: throws Failure) and non-finite samples in the input.
void WarnAboutInput(const Options& o, const Job& job, const InputStream& in);

// --plot: finishes the data the render collected (levels in dB, title, echo
// arrivals) and draws it into job.plot. Throws Failure when that fails.
void DrawPlot(const Options& o, const Job& job, const Report& r, PlotData& plot);

// The end report on stderr (nothing with --quiet).
void PrintReport(const Options& o, const Job& job, const Report& r);

}  // namespace ovra::render
