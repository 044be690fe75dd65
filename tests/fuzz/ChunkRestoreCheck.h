#pragma once
// One chunk restore driven by arbitrary bytes, with the checks that make it a
// fuzz target: nothing outside any buffer (the sanitizers watch that), every
// parameter finite and within its range afterwards, and a refused chunk
// leaving parameters, preset slots and the current slot exactly as they were.
//
// Input layout: one mode byte, then the chunk as the host would pass it.
//   bit 0: bank (set) or program (clear)
//   bit 1: the Ovra instance (set) or a small plug-in with four parameters and
//          three slots (clear), whose banks fit in a few hundred bytes
//   bit 2: mix lock engaged (Ovra only)

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovra::fuzz {

// False when a check failed; the fuzz target aborts then, the seed test fails.
bool CheckChunkRestore(const uint8_t* data, size_t size);

// Well-formed and damaged example inputs for both plug-ins (the seeds).
std::vector<std::pair<const char*, std::vector<uint8_t>>> ExampleInputs();

}  // namespace ovra::fuzz
