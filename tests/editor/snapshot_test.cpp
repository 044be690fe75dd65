// The whole editor drawn off-screen for three presets and compared with the
// snapshots committed under docs/ (also shown in the README). Text comes
// from the system's font rasteriser, whose versions differ in a few edge
// pixels, hence the tolerance: small per-pixel differences are ignored and
// only a handful of pixels may differ clearly. Set OVRA_UPDATE_SNAPSHOTS=1
// to write the snapshots anew after a deliberate change of the editor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/EditorRig.h"
#include "platform/gui/ImageCodec.h"
#include "platform/gui/PlatformServices.h"

namespace ovra {
namespace {

bool ReadPng(const std::string& path, Image& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return GetImageCodec().Decode(bytes.data(), bytes.size(), out);
}

// Pixels whose largest channel difference exceeds `threshold`.
int CountDiffering(const Image& a, const Image& b, int threshold) {
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const IColor p = IColor::FromPacked(a.pixels[i]);
    const IColor q = IColor::FromPacked(b.pixels[i]);
    const int d = std::max({std::abs(p.R - q.R), std::abs(p.G - q.G), std::abs(p.B - q.B)});
    if (d > threshold) ++n;
  }
  return n;
}

class Snapshot : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(Snapshot, MatchesTheCommittedPicture) {
  const auto [slot, file] = GetParam();
  test::EditorRig rig;
  ASSERT_TRUE(rig.Plugin().RestorePreset(slot));
  IGraphics& g = rig.Graphics();
  g.DrawAll();
  const Image drawn = g.GetCanvas().ToImage();
  ASSERT_EQ(drawn.width, 400);
  ASSERT_EQ(drawn.height, 600);
  const std::string path = std::string(OVRA_SNAPSHOT_DIR) + "/" + file;
  const char* update = std::getenv("OVRA_UPDATE_SNAPSHOTS");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(WritePngFile(drawn, path)) << path;
    GTEST_SKIP() << "wrote " << path;
  }
  Image committed;
  ASSERT_TRUE(ReadPng(path, committed)) << path << " missing: run with OVRA_UPDATE_SNAPSHOTS=1";
  ASSERT_EQ(committed.width, drawn.width);
  ASSERT_EQ(committed.height, drawn.height);
  // Anti-aliased glyph edges may move by a shade; a changed control shows up
  // as hundreds of clearly different pixels.
  EXPECT_LE(CountDiffering(drawn, committed, 48), 60) << file;
  EXPECT_LE(CountDiffering(drawn, committed, 8), 600) << file;
}

// "Default"; "(3) Wing" (source 4 active, raised and far behind); "(2F) Creek"
// (sources 1 and 8 unlinked, below the listener).
INSTANTIATE_TEST_SUITE_P(Presets, Snapshot,
                         ::testing::Values(std::pair{0, "editor-default.png"}, std::pair{6, "editor-wing.png"},
                                           std::pair{26, "editor-creek.png"}));

// The snapshots differ where the presets do: a test that cannot pass by
// comparing a picture with itself.
TEST(SnapshotPresets, DifferFromEachOther) {
  std::vector<Image> images;
  for (int slot : {0, 6, 26}) {
    test::EditorRig rig;
    ASSERT_TRUE(rig.Plugin().RestorePreset(slot));
    rig.Graphics().DrawAll();
    images.push_back(rig.Graphics().GetCanvas().ToImage());
  }
  EXPECT_GT(CountDiffering(images[0], images[1], 48), 100);
  EXPECT_GT(CountDiffering(images[0], images[2], 48), 100);
}

}  // namespace
}  // namespace ovra
