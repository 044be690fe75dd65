/*
 * Fills the 32768-entry sine and cosine tables on the heap once, and returns that same read-only
 * instance to every caller of SharedSineTables.
 */
#include "echo/SineTables.h"

#include <cmath>
#include <memory>

namespace ovra {

namespace {

std::unique_ptr<SineTables> BuildSineTables() {
  auto tables = std::make_unique<SineTables>();
  constexpr double kTwoPi = 6.283185307179586;
  for (int k = 0; k < SineTables::kSize; ++k) {
    const double angle = kTwoPi * static_cast<double>(k) / static_cast<double>(SineTables::kSize);
    tables->sinTable[k] = static_cast<float>(std::sin(angle));
    tables->cosTable[k] = static_cast<float>(std::cos(angle));
  }
  return tables;
}

}  // namespace

const SineTables& SharedSineTables() {
  // A function-local static, so it is built on the first call, C++ makes that first initialisation
  // thread-safe, and it lives until exit.
  static const std::unique_ptr<SineTables> tables = BuildSineTables();
  return *tables;
}

}  // namespace ovra
