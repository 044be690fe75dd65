// Runs the fuzz target's checks over its committed seeds and over the
// example inputs they were made from. OVRA_WRITE_FUZZ_SEEDS=<dir> writes the
// examples there (how the seeds were made).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ChunkRestoreCheck.h"

namespace ovra::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzSeeds, ExamplesPassTheChecks) {
  const char* out = std::getenv("OVRA_WRITE_FUZZ_SEEDS");
  for (const auto& [name, bytes] : ExampleInputs()) {
    EXPECT_TRUE(CheckChunkRestore(bytes.data(), bytes.size())) << name;
    if (out) {
      std::ofstream file(fs::path(out) / name, std::ios::binary);
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

TEST(FuzzSeeds, CommittedSeedsPassTheChecks) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(OVRA_FUZZ_SEED_DIR)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(CheckChunkRestore(bytes.data(), bytes.size())) << entry.path().filename();
    ++count;
  }
  EXPECT_GE(count, 10);
}

}  // namespace
}  // namespace ovra::fuzz
