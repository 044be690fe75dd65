#pragma once
// --plot: one figure of a render, drawn by matplotlib (ovra_plot.py beside
// the executable) from the data the render collected: the envelopes of the
// input and of each output ear, the echo arrivals, and a top view of the
// listener with the sounding sources and their paths.

#include <string>
#include <vector>

namespace ovra::render {

struct PlotSource {
  std::string label;  // "*", "1" ... "8"
  double delayMs = 0.0;
  struct Position {
    double seconds = 0.0;
    double azimuth = 0.0;  // degrees, 0 ahead, positive to the right
    double elevation = 0.0;
    double distance = 0.0;  // metres
    bool muted = false;
  };
  std::vector<Position> path;  // by time; one entry when it does not move
};

struct PlotData {
  std::string title;
  double windowSeconds = 0.01;  // one envelope value per window
  double inputSeconds = 0.0;
  std::vector<float> input, left, right;  // peak dBFS per window
  std::vector<double> arrivals;           // seconds
  std::vector<std::string> arrivalLabels;
  std::vector<PlotSource> sources;
};

// Writes the figure as a PNG; throws std::runtime_error with the reason.
void WritePlot(const PlotData& data, const std::string& pngPath);

}  // namespace ovra::render
