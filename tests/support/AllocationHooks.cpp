/*
 * Replaces the program's global operator new and delete so that every allocation is counted and
 * can be made to throw std::bad_alloc on demand. Each form of new goes through Allocate, which
 * asks ShouldFail against atomic state set by the ovra::test functions. Plain blocks come straight
 * from malloc; over-aligned ones are padded, with the malloc'd address stored just below the
 * aligned pointer. Aligned deletes free through that stored address, so a block must be released
 * by the delete form matching its new.
 */
#include "support/AllocationHooks.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kNever = static_cast<std::size_t>(-1);

std::atomic<long> allocations{0};
std::atomic<long> countdown{-1};
std::atomic<std::size_t> largeFrom{kNever};
std::atomic<long> largeAllowed{0};

bool ShouldFail(std::size_t n) {
  // The allowance drops only for large requests: with allowed 2, the first two see 2 and 1 and
  // pass, the third sees 0 and fails, and so does every later one.
  if (n >= largeFrom.load(std::memory_order_relaxed) && largeAllowed.fetch_sub(1) <= 0) return true;
  // The load skips disarmed (-1) countdowns; with k 2, fetch_sub returns 2, 1, 0, so the third
  // call fails and the countdown is left at -1.
  return countdown.load(std::memory_order_relaxed) >= 0 && countdown.fetch_sub(1) == 0;
}

void* Allocate(std::size_t n, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (ShouldFail(n)) throw std::bad_alloc();
  if (alignment == 0) {
    // One byte for a zero-size request, so a null return can only mean out of memory.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  // Over-aligned: the malloc'd block's address is kept just below the
  // aligned one (the same on every system, so one free releases it).
  char* raw = static_cast<char*>(std::malloc(n + alignment + sizeof(void*)));
  if (raw == nullptr) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw + sizeof(void*));
  // For raw 0x1000, 8-byte pointers and alignment 64: start 0x1008 rounds up to 0x1040, and raw is
  // stored at 0x1038.
  char* aligned = reinterpret_cast<char*>((start + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return aligned;
}

void ReleaseAligned(void* p) {
  if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

namespace ovra::test {

long Allocations() { return allocations.load(); }
void ResetAllocations() { allocations = 0; }
// Any negative k becomes -1, which ShouldFail treats as disarmed.
void FailAllocationAfter(long k) { countdown = k < 0 ? -1 : k; }
void FailLargeAllocations(std::size_t bytes, int allowed) {
  largeAllowed = allowed;
  largeFrom = bytes;
}
void DisarmAllocationFailures() {
  countdown = -1;
  largeFrom = kNever;
  largeAllowed = 0;
}

}  // namespace ovra::test

// GCC pairs the inlined malloc with a sized delete and warns of a mismatch
// that is not there: every delete below ends in the matching free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) { return Allocate(n, 0); }
void* operator new[](std::size_t n) { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
