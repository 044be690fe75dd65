#pragma once
// Heap hooks for tests: a program that links ovra_test_allocations has its
// global operator new and delete (plain, array and over-aligned forms)
// replaced, every allocation counted, and failures placed on demand. The
// state is global to the program; a test that arms a failure disarms it
// again (AllocationFailureGuard).
#include <cstddef>

namespace ovra::test {

// Heap allocations of the program so far.
long Allocations();
void ResetAllocations();

// The allocation k allocations from now fails once (0: the next one); a
// negative k disarms it.
void FailAllocationAfter(long k);
// Requests of at least `bytes` succeed `allowed` more times, then every
// such request fails (allowed 0: all of them fail).
void FailLargeAllocations(std::size_t bytes, int allowed = 0);
// No allocation fails any more.
void DisarmAllocationFailures();

struct AllocationFailureGuard {
  AllocationFailureGuard() = default;
  ~AllocationFailureGuard() { DisarmAllocationFailures(); }
  AllocationFailureGuard(const AllocationFailureGuard&) = delete;
  AllocationFailureGuard& operator=(const AllocationFailureGuard&) = delete;
};

}  // namespace ovra::test
