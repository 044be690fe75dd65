// Windows builds carry no EBU R 128 library: the render reports peak and
// clipping only.
#include <limits>

#include "Loudness.h"

namespace ovra::render {

LoudnessMeter::LoudnessMeter(int) {}
LoudnessMeter::~LoudnessMeter() = default;
void LoudnessMeter::Add(const double*, size_t) {}
double LoudnessMeter::IntegratedLufs() const { return std::numeric_limits<double>::quiet_NaN(); }
bool LoudnessMeter::Available() { return false; }

}  // namespace ovra::render
