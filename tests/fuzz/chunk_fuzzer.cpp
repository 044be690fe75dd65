// libFuzzer entry for the chunk parsers (built with OVRA_FUZZ=ON and clang).

#include <cstdlib>

#include "ChunkRestoreCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!ovra::fuzz::CheckChunkRestore(data, size)) std::abort();
  return 0;
}
