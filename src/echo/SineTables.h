#pragma once

namespace ovra {

// sin(2 pi k / 32768) and cos(2 pi k / 32768), k = 0 ... 32767, computed in
// double precision and stored as float. Built once on first use (at network
// construction, never on the audio thread) and read-only afterwards, so every
// network shares one copy.
struct SineTables {
  static constexpr int kSize = 32768;
  float sinTable[kSize];
  float cosTable[kSize];
};

const SineTables& SharedSineTables();

}  // namespace ovra
