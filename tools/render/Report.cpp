// ovra-render's words about a render: progress, warnings, the end report
// and the plot.

#include "Report.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Failure.h"
#include "RenderPlugin.h"
#include "Renderer.h"

namespace ovra::render {

namespace {

namespace fs = std::filesystem;

// Peaks at or below 1e-6 (-120 dB) are floored to -120 dBFS, so silent windows get a finite value
// on the plot.
float PeakDb(double peak) { return static_cast<float>(peak > 1e-6 ? 20.0 * std::log10(peak) : -120.0); }

}  // namespace

Progress::Progress(bool quiet, const InputStream& in) : promised(in.promised) {
  const double rate = in.rate;
  // Progress is shown only when not quiet and the header promises more than 20 s of input; a
  // promise above half the largest sf_count_t is not shown.
  show =
      !quiet && promised > static_cast<sf_count_t>(20 * rate) && promised < std::numeric_limits<sf_count_t>::max() / 2;
}

void Progress::Update(const InputStream& in, bool inputEnded) {
  if (show && !inputEnded) {
    const int percent = static_cast<int>(100.0 * static_cast<double>(in.framesRead) / static_cast<double>(promised));
    // A line is printed only at each new multiple of ten: at 37% after 30, it prints 37 and stores
    // 30, so the next line comes at 40%.
    if (percent >= lastPercent + 10) {
      std::fprintf(stderr, "\rrendering: %3d%%", percent);
      lastPercent = percent - percent % 10;
    }
  }
}

void Progress::End() {
  // The newline ends the line that the \r updates rewrote.
  if (show) std::fputc('\n', stderr);
}

void WarnAboutInput(const Options& o, const Job& job, const InputStream& in) {
  if (in.EndedShort()) {
    const std::string what = job.input + ": the stream ended after " + std::to_string(in.framesRead) +
                             " frames; its header promised " + std::to_string(in.promised);
    // With --strict, a stream that ends short is a failure; otherwise it is a warning.
    if (o.strict) throw Failure{what + "; refused with --strict"};
    std::fprintf(stderr, "warning: %s\n", what.c_str());
  }
  if (in.nonFinite > 0) {
    std::fprintf(stderr,
                 "warning: %s: %zu non-finite samples (NaN or infinity), the first at frame %zu (%.3f s); "
                 "rendered as silence\n",
                 job.input.c_str(), in.nonFinite, in.firstNonFinite, static_cast<double>(in.firstNonFinite) / in.rate);
  }
}

void DrawPlot(const Options& o, const Job& job, const Report& r, PlotData& plot) {
  for (std::vector<float>* series : {&plot.input, &plot.left, &plot.right}) {
    // All three series are resized to the left envelope's length: a longer input envelope is cut,
    // and a shorter one is padded with 0, which becomes -120 dBFS.
    series->resize(plot.left.size(), 0.0f);
    for (float& v : *series) v = PeakDb(v);
  }
  plot.inputSeconds = static_cast<double>(r.inputFrames) / r.rate;
  plot.title = fs::path(job.output).filename().string() + " (" +
               (job.input.empty() ? std::string("demo phrase") : fs::path(job.input).filename().string()) + ")";
  // Echo arrivals: each sounding source's delay after the first sound of the input.
  size_t onset = 0;
  while (onset < plot.input.size() && plot.input[onset] < -60.0f) ++onset;
  // Onset is the first window whose input peak reaches -60 dBFS; each arrival is onset * window +
  // delay. Window 12 at 0.01 s with a 35 ms delay gives 0.155 s. Silent input gives no arrivals.
  if (onset < plot.input.size()) {
    for (const PlotSource& s : plot.sources) {
      // A source with no path, or one muted at its first position, gets no arrival.
      if (s.path.empty() || s.path.front().muted) continue;
      plot.arrivals.push_back(static_cast<double>(onset) * plot.windowSeconds + s.delayMs / 1000.0);
      char label[48];
      std::snprintf(label, sizeof label, "%s%s: %.0f ms", s.label == "*" ? "direct" : "source ",
                    s.label == "*" ? "" : s.label.c_str(), s.delayMs);
      plot.arrivalLabels.push_back(label);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    WritePlot(plot, job.plot);
  } catch (const std::exception& e) {
    // The audio file is already written; the message says so, along with the plot's reason.
    throw Failure{std::string("rendered ") + job.output + ", but the plot failed: " + e.what()};
  }
  if (!o.quiet) {
    std::fprintf(stderr, "wrote %s (plot, %.2f s)\n", job.plot.c_str(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void PrintReport(const Options& o, const Job& job, const Report& r) {
  if (o.quiet) return;
  const double rate = r.rate;
  std::fprintf(stderr, "wrote %s: %.2f s + %.2f s tail, %d Hz, stereo (%s input, latency %zu samples compensated)\n",
               job.output.c_str(), static_cast<double>(r.inputFrames) / rate, static_cast<double>(r.tailFrames) / rate,
               r.rate, job.input.empty() ? "demo" : (r.channels == 1 ? "mono" : "stereo"), r.latency);
  std::string reported = "not reported";
  if (r.reportedTail == RenderPlugin::kTailInfinite)
    reported = "rings indefinitely";
  else if (r.reportedTail > 0)
    reported = std::to_string(static_cast<double>(r.reportedTail) / rate).substr(0, 6) + " s";
  if (r.fixedTail) {
    std::fprintf(stderr, "  tail: fixed by --tail\n");
  } else if (r.endedBySilence) {
    std::fprintf(
        stderr,
        "  tail: ended by silence: the output stayed below %.0f dBFS for %.1f s from there (plug-in's tail %s)\n",
        kSilenceDbfs, kSilenceSeconds, reported.c_str());
  } else {
    std::fprintf(stderr, "  tail: ended by the cap (--tail-max %g s; plug-in's tail %s)\n", o.tailMax,
                 reported.c_str());
  }
  char lufs[48] = "not measured in this build";
  // A NaN loudness means not measured; any other non-finite value is reported as silent.
  if (std::isfinite(r.lufs))
    std::snprintf(lufs, sizeof lufs, "%.1f LUFS", r.lufs);
  else if (!std::isnan(r.lufs))
    std::snprintf(lufs, sizeof lufs, "-inf LUFS (silent)");
  char peak[32];
  // A zero peak has no logarithm and is printed as -inf dBFS.
  if (r.peak > 0)
    std::snprintf(peak, sizeof peak, "%.2f dBFS", 20.0 * std::log10(r.peak));
  else
    std::snprintf(peak, sizeof peak, "-inf dBFS");
  std::fprintf(stderr, "  peak %s, integrated loudness %s, %s\n", peak, lufs,
               r.clipped ? ("clipped: " + std::to_string(r.clipped) + " samples above 0 dBFS").c_str() : "no clipping");
}

}  // namespace ovra::render
