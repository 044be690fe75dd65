// Program and bank chunks through the module: byte layout, bit-exact round
// trips, short chunks and program changes that keep edits.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ModuleFixture.h"
#include "formats/vst2/VstAbi.h"

namespace ovra {
namespace {

using test::LoadOvra;
using test::ScrambleParameters;

// ValueAt reads parameter `param` from a program chunk. The first 8 bytes are the header: four tag
// bytes, then four version bytes. So parameter k sits at byte 8 + 8k; for example, parameter 35
// starts at byte 288. memcpy makes no alignment assumption about that address.
double ValueAt(const std::vector<uint8_t>& chunk, int param) {
  double v = 0.0;
  std::memcpy(&v, chunk.data() + 8 + 8 * param, 8);  // little-endian machine
  return v;
}

TEST(Chunks, ProgramChunkLayout) {
  auto host = LoadOvra();
  const std::vector<uint8_t> chunk = host->GetChunk(false);
  // 8 header bytes plus 251 parameters of 8 bytes each: 8 + 2008 = 2016.
  ASSERT_EQ(chunk.size(), 2016u);
  EXPECT_EQ(std::memcmp(chunk.data(), "tffp", 4), 0);
  const uint8_t version[] = {0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(chunk.data() + 4, version, 4), 0);
  EXPECT_EQ(ValueAt(chunk, 0), 100.0);   // Mix percent
  EXPECT_EQ(ValueAt(chunk, 35), 40.0);   // Source 1 Azimuth
  EXPECT_EQ(ValueAt(chunk, 38), 125.0);  // Source 1 Delay
}

TEST(Chunks, ProgramChunkRoundTripIsBitExact) {
  auto a = LoadOvra();
  // Because b is scrambled with another seed before the restore, the comparison only passes if the
  // chunk overwrites every value, not if both sides merely hold the defaults.
  ScrambleParameters(*a, 7);
  const std::vector<uint8_t> saved = a->GetChunk(false);
  auto b = LoadOvra();
  ScrambleParameters(*b, 99);
  ASSERT_TRUE(b->SetChunk(saved, false));
  EXPECT_EQ(b->GetChunk(false), saved);
  for (int i = 0; i < 251; ++i) ASSERT_EQ(b->GetParameter(i), a->GetParameter(i)) << i;
}

TEST(Chunks, BankRoundTripIsBitExact) {
  auto a = LoadOvra();
  ScrambleParameters(*a, 3);
  // After the first scramble the instance moves to slot 4. The second scramble and the name then
  // land in slot 4, so the bank carries two distinct programs.
  a->Dispatch(vst::effSetProgram, 0, 4);  // slot 0 keeps the scrambled values
  ScrambleParameters(*a, 5);
  char name[] = "My Sound";
  a->Dispatch(vst::effSetProgramName, 0, 0, name);
  const std::vector<uint8_t> bank = a->GetChunk(true);
  auto b = LoadOvra();
  ASSERT_TRUE(b->SetChunk(bank, true));
  EXPECT_EQ(b->ProgramName(4), "My Sound");
  // Re-serialising the restored bank must give the same bytes, including the program name and the
  // untouched slots.
  EXPECT_EQ(b->GetChunk(true), bank);
  b->Dispatch(vst::effSetProgram, 0, 4);
  for (int i = 0; i < 251; ++i) ASSERT_EQ(b->GetParameter(i), a->GetParameter(i)) << i;
}

TEST(Chunks, ProgramChangeKeepsTheEditsOfTheSlotLeft) {
  auto host = LoadOvra();
  // Parameter 1 is "Gain". Its edit in slot 0 must survive a trip to slot 1 (which shows its own
  // 0) and back.
  host->SetParameterText(1, "-12");
  host->Dispatch(vst::effSetProgram, 0, 1);
  EXPECT_EQ(host->ParamDisplay(1), "0");
  host->Dispatch(vst::effSetProgram, 0, 0);
  EXPECT_EQ(host->ParamDisplay(1), "-12");
  EXPECT_EQ(host->Dispatch(vst::effGetProgram), 0);
}

TEST(Chunks, ShortProgramChunkChangesNothingAndFails) {
  auto host = LoadOvra();
  std::vector<uint8_t> chunk = host->GetChunk(false);
  const double gain = -30.0;
  // The chunk's Gain is set to -30 and the chunk is cut to 88 bytes, header plus parameters 0 to
  // 9. The failed restore must leave both Gain and parameter 10 as they were, so nothing is
  // applied partly.
  std::memcpy(chunk.data() + 8 + 8 * 1, &gain, 8);
  host->SetParameterText(10, "45");  // Source * Elevation
  chunk.resize(8 + 8 * 10);
  EXPECT_FALSE(host->SetChunk(chunk, false));
  EXPECT_EQ(host->ParamDisplay(1), "0");
  EXPECT_EQ(host->ParamDisplay(10), "45");
  // A header alone cannot be read at all.
  EXPECT_FALSE(host->SetChunk({'t', 'f', 'f', 'p'}, false));
}

TEST(Chunks, ChunkWithoutHeaderIsReadAsPlainValues) {
  auto host = LoadOvra();
  std::vector<uint8_t> chunk = host->GetChunk(false);
  // With the 8-byte header stripped, the data starts directly with parameter 0, "Mix percent".
  std::vector<uint8_t> raw(chunk.begin() + 8, chunk.end());
  const double mix = 25.0;
  std::memcpy(raw.data(), &mix, 8);
  EXPECT_TRUE(host->SetChunk(raw, true));  // treated as program state even when offered as a bank
  EXPECT_EQ(host->ParamDisplay(0), "25");
}

}  // namespace
}  // namespace ovra
