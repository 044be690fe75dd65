// Head-tracking settings in the saved state of the VST 2.4 and CLAP modules:
// they round-trip through program and bank chunks and CLAP state, a chunk
// written before the settings existed loads exactly as before (and leaves
// the settings alone), untouched settings add no byte, and a reader that
// knows nothing of them (the base's own restore, as builds before them
// had) loads a chunk that carries them as if they were not there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ClapHost.h"
#include "VstHost.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"
#include "tracking/HeadTracker.h"

namespace ovra {
namespace {

using tracking::TrackingSettings;

constexpr size_t kProgramBytes = 8 + 8 * 251;

TrackingSettings Chosen() {
  TrackingSettings s;
  s.enabled = false;  // no port is opened by these tests
  s.port = 9321;
  s.invertYaw = true;
  s.invertRoll = true;
  s.order = tracking::RotationOrder::RollPitchYaw;
  s.smoothingMs = 40.0f;
  return s;
}

std::vector<uint8_t> WithSettings(std::vector<uint8_t> chunk, const TrackingSettings& s) {
  const std::vector<uint8_t> record = tracking::EncodeSettings(s);
  chunk.insert(chunk.end(), record.begin(), record.end());
  return chunk;
}

// The settings a chunk carries behind `offset`, or nullopt-like false.
bool SettingsIn(const std::vector<uint8_t>& chunk, size_t offset, TrackingSettings& s) {
  return chunk.size() > offset && tracking::DecodeSettings(chunk.data() + offset, chunk.size() - offset, s);
}

// A program chunk as every build has written it: the header, then the
// plain values, built here from the values alone.
std::vector<uint8_t> PlainProgramChunk(const std::vector<double>& values) {
  std::vector<uint8_t> c = {'t', 'f', 'f', 'p', 0x00, 0x00, 0x01, 0x00};
  for (double v : values) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    c.insert(c.end(), b, b + 8);
  }
  return c;
}

std::unique_ptr<VstHost> LoadVst() {
  auto host = std::make_unique<VstHost>(OVRA_MODULE_PATH);
  host->Open();
  host->SetSampleRate(44100.0);
  host->SetBlockSize(512);
  host->Resume();
  return host;
}

TEST(HeadTrackingState, UntouchedSettingsAddNothing) {
  auto vst = LoadVst();
  EXPECT_EQ(vst->GetChunk(false).size(), kProgramBytes);
  ClapHost clap(OVRA_CLAP_PATH);
  clap.Create();
  EXPECT_EQ(clap.SaveState().size(), kProgramBytes);
}

TEST(HeadTrackingState, RoundTripsThroughProgramBankAndClapState) {
  auto a = LoadVst();
  a->SetParameter(kYaw, 0.75f);
  const std::vector<uint8_t> program = WithSettings(a->GetChunk(false), Chosen());
  ASSERT_TRUE(a->SetChunk(program, false));
  EXPECT_EQ(a->GetChunk(false), program);

  // Program chunk into another instance.
  auto b = LoadVst();
  ASSERT_TRUE(b->SetChunk(program, false));
  EXPECT_EQ(b->GetChunk(false), program);
  EXPECT_EQ(b->GetParameter(kYaw), 0.75f);
  // The bank carries them too, behind the last slot.
  const std::vector<uint8_t> bank = b->GetChunk(true);
  TrackingSettings fromBank;
  ASSERT_TRUE(SettingsIn(bank, bank.size() - tracking::EncodeSettings(Chosen()).size(), fromBank));
  EXPECT_EQ(fromBank, Chosen());
  auto c = LoadVst();
  ASSERT_TRUE(c->SetChunk(bank, true));
  EXPECT_EQ(c->GetChunk(true), bank);

  // CLAP state is the program chunk: the same bytes round-trip there, and
  // between the formats.
  ClapHost clap(OVRA_CLAP_PATH);
  clap.Create();
  ASSERT_TRUE(clap.LoadState(program, 5));
  EXPECT_EQ(clap.SaveState(3), program);
  TrackingSettings fromClap;
  ASSERT_TRUE(SettingsIn(clap.SaveState(), kProgramBytes, fromClap));
  EXPECT_EQ(fromClap, Chosen());
}

TEST(HeadTrackingState, ChunkFromBeforeTheSettingsLoadsAsBefore) {
  // Values of every parameter, in range, none the default.
  auto donor = LoadVst();
  for (int i = 0; i < 251; ++i) donor->SetParameter(i, static_cast<float>((i * 37) % 101) / 100.0f);
  const std::vector<uint8_t> donorChunk = donor->GetChunk(false);
  ASSERT_EQ(donorChunk.size(), kProgramBytes);
  std::vector<double> values(251);
  std::memcpy(values.data(), donorChunk.data() + 8, 8 * 251);
  const std::vector<uint8_t> old = PlainProgramChunk(values);
  ASSERT_EQ(old, donorChunk);

  // Into an instance whose settings are chosen: every value bit for bit,
  // and the settings stay.
  auto b = LoadVst();
  ASSERT_TRUE(b->SetChunk(WithSettings(b->GetChunk(false), Chosen()), false));
  ASSERT_TRUE(b->SetChunk(old, false));
  for (int i = 0; i < 251; ++i) ASSERT_EQ(b->GetParameter(i), donor->GetParameter(i)) << i;
  const std::vector<uint8_t> after = b->GetChunk(false);
  EXPECT_TRUE(std::equal(old.begin(), old.end(), after.begin()));
  TrackingSettings kept;
  ASSERT_TRUE(SettingsIn(after, kProgramBytes, kept));
  EXPECT_EQ(kept, Chosen());
}

// The base alone restores as builds before the settings did: parameters,
// nothing of what follows them.
class BaseOnly final : public PluginBase {
 public:
  BaseOnly() : PluginBase(OvraIdentity(), nullptr) { RegisterParameters(*this); }
};

TEST(HeadTrackingState, ReaderWithoutTheSettingsIgnoresThem) {
  auto a = LoadVst();
  for (int i = 0; i < 251; i += 7) a->SetParameter(i, 0.3f);
  const std::vector<uint8_t> program = WithSettings(a->GetChunk(false), Chosen());
  ASSERT_TRUE(a->SetChunk(program, false));
  const std::vector<uint8_t> bank = a->GetChunk(true);

  BaseOnly old;
  ASSERT_TRUE(old.HostSetChunk(program.data(), static_cast<int>(program.size()), false));
  ByteChunk back;
  old.HostGetChunk(false, back);
  ASSERT_EQ(back.Size(), static_cast<int>(kProgramBytes));
  EXPECT_EQ(std::memcmp(back.Data(), program.data(), kProgramBytes), 0);

  BaseOnly oldBank;
  ASSERT_TRUE(oldBank.HostSetChunk(bank.data(), static_cast<int>(bank.size()), true));
  ByteChunk bankBack;
  oldBank.HostGetChunk(true, bankBack);
  const size_t record = tracking::EncodeSettings(Chosen()).size();
  ASSERT_EQ(static_cast<size_t>(bankBack.Size()), bank.size() - record);
  EXPECT_EQ(std::memcmp(bankBack.Data(), bank.data(), bank.size() - record), 0);
}

}  // namespace
}  // namespace ovra
