#pragma once
// ovra-render's render of one input, one block per step: the input (or
// silence after it) goes into the plug-in with the automation and head pose
// of the block; the output, without the plug-in's latency and up to where
// the tail ends, goes to the file, the meters and the plot.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "AudioFiles.h"
#include "Automation.h"
#include "HeadTrack.h"
#include "Loudness.h"
#include "Options.h"
#include "Plot.h"
#include "RenderPlugin.h"
#include "Report.h"
#include "TailGate.h"

namespace ovra::render {

// The level below which --tail auto counts the output as silent, and for how long.
constexpr double kSilenceDbfs = -90.0;
constexpr double kSilenceSeconds = 0.5;

class Renderer {
 public:
  // `host` set up and prepared for the input's rate; `tracks` resolved
  // against its parameters. Starts the plug-in. With `plotting`, the levels
  // and the sources' positions are collected for the plot.
  Renderer(const Options& o, RenderPlugin& host, InputStream& in, OutputStream& out,
           const std::vector<AutomationTrack>& tracks, const HeadTrack* headTrack, bool plotting);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Renders the next block; false when the render is complete.
  bool Step();
  // Whether the whole input has gone into the plug-in.
  bool InputEnded() const { return inputEnded; }
  // After the last step: stops the plug-in and gives the figures of the render.
  Report Finish();
  // The plot's data, complete after Finish.
  PlotData& Plot() { return plot; }

 private:
  class SourceTracker;

  void Emit(double left, double right);
  void Flush();

  const Options& o;
  RenderPlugin& host;
  InputStream& in;
  OutputStream& out;
  const std::vector<AutomationTrack>& tracks;
  const HeadTrack* headTrack;
  const bool plotting;
  PlotData plot;
  std::unique_ptr<SourceTracker> tracker;
  Report r;
  double rate = 0.0;
  size_t fixedTail = 0;
  std::optional<TailGate> gate;
  size_t window = 1;
  size_t positionEvery = 1;
  LoudnessMeter loudness;

  size_t B = 0;  // frames per block
  std::vector<double> inD[2], outD[2];
  std::vector<float> inF[2], outF[2];
  std::vector<double> interleaved;
  std::vector<double> lastSet;

  // Output frames go through a block buffer to the file, the meters and the plot.
  size_t n = 0;
  size_t outFrames = 0;
  std::vector<double> held;  // silent frames of the tail not yet written
  size_t pos = 0;
  bool inputEnded = false;
  bool done = false;
};

}  // namespace ovra::render
