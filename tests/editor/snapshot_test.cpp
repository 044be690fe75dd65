// The whole editor drawn off-screen for three presets and compared with the
// snapshots committed under docs/ (also shown in the README). Text comes
// from the system's font rasteriser, whose versions differ in a few edge
// pixels, hence the tolerance: small per-pixel differences are ignored and
// only a handful of pixels may differ clearly. Set OVRA_UPDATE_SNAPSHOTS=1
// to write the snapshots anew after a deliberate change of the editor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/EditorRig.h"
#include "gui/ImageCodec.h"
#include "gui/PlatformServices.h"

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

struct Shot {
  int slot;
  const char* file;
  int scale = 100;  // percent
};

class Snapshot : public ::testing::TestWithParam<Shot> {};

TEST_P(Snapshot, MatchesTheCommittedPicture) {
  const auto [slot, file, scale] = GetParam();
  test::EditorRig rig;
  ASSERT_TRUE(rig.Plugin().RestorePreset(slot));
  IGraphics& g = rig.Graphics();
  g.SetScale(scale);
  g.DrawAll();
  const Image drawn = g.GetCanvas().ToImage();
  ASSERT_EQ(drawn.width, 4 * scale);
  ASSERT_EQ(drawn.height, 6 * scale);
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
  EXPECT_LE(CountDiffering(drawn, committed, 48), 60 * scale / 100 * scale / 100) << file;
  EXPECT_LE(CountDiffering(drawn, committed, 8), 600 * scale / 100 * scale / 100) << file;
}

// "Default"; "(3) Wing" (source 4 active, raised and far behind); "(2F) Creek"
// (sources 1 and 8 unlinked, below the listener).
// Also "Default" and "(2F) Creek" at 200 %, as the README shows them.
INSTANTIATE_TEST_SUITE_P(Presets, Snapshot,
                         ::testing::Values(Shot{0, "editor-default.png"}, Shot{6, "editor-wing.png"},
                                           Shot{26, "editor-creek.png"}, Shot{0, "editor-default-200.png", 200},
                                           Shot{26, "editor-creek-200.png", 200}));

// Every scale draws at the window's resolution, not a stretched 100 %
// picture: against the 100 % picture enlarged pixel by pixel the colours
// agree on average, but edges and text differ in many pixels. Back at 100 %
// the picture is the one it was.
TEST(SnapshotScales, DrawnAtEachScaleAndBackUnchanged) {
  test::EditorRig rig;
  IGraphics& g = rig.Graphics();
  g.DrawAll();
  const Image base = g.GetCanvas().ToImage();
  for (int scale : {125, 150, 175, 200}) {
    g.SetScale(scale);
    g.DrawAll();
    const Image big = g.GetCanvas().ToImage();
    ASSERT_EQ(big.width, (400 * scale + 50) / 100) << scale;
    ASSERT_EQ(big.height, 6 * scale) << scale;
    long total = 0;
    int differing = 0;
    for (int y = 0; y < big.height; ++y) {
      for (int x = 0; x < big.width; ++x) {
        const IColor p = IColor::FromPacked(big.pixels[size_t(y) * big.width + x]);
        const int bx = std::min(399, x * 100 / scale), by = std::min(599, y * 100 / scale);
        const IColor q = IColor::FromPacked(base.pixels[size_t(by) * 400 + bx]);
        const int d = std::max({std::abs(p.R - q.R), std::abs(p.G - q.G), std::abs(p.B - q.B)});
        total += d;
        differing += d > 48 ? 1 : 0;
      }
    }
    const double mean = double(total) / (double(big.width) * big.height);
    // The pixel-by-pixel enlargement is off by up to half a layout pixel at
    // the fractional scales, which moves every edge a little: hence 12.
    EXPECT_LT(mean, 12.0) << scale;
    EXPECT_GT(differing, 2000) << scale;
  }
  g.SetScale(100);
  g.DrawAll();
  const Image again = g.GetCanvas().ToImage();
  EXPECT_EQ(again.pixels, base.pixels);
}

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
