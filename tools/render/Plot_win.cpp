// Windows builds draw no plots: matplotlib is a Linux dependency of the tool.
#include <stdexcept>

#include "Plot.h"

namespace ovra::render {

void WritePlot(const PlotData&, const std::string&) {
  throw std::runtime_error("--plot is not available in the Windows build");
}

}  // namespace ovra::render
