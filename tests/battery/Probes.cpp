// What the battery measures inside its own process, where the module under
// test is loaded: allocations per thread, heap in use, threads, open files.
//
// Allocations: this program defines the allocation functions itself and
// exports them (it links with -rdynamic), so the module's calls, and the C++
// runtime's operator new, land here first and are counted before they go on to
// the C library. Under a sanitizer, whose runtime owns malloc, only the C++
// operators are replaced and counted.

#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "Battery.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVRA_BATTERY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVRA_BATTERY_SANITIZER 1
#endif
#endif

#ifdef OVRA_BATTERY_SANITIZER
// The sanitizer runtime's own figure of bytes in use (its malloc keeps no mallinfo).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ovra::battery {

namespace {

thread_local bool audioThread = false;
std::atomic<uint64_t> audioAllocations{0};

inline void Count() {
  if (audioThread) audioAllocations.fetch_add(1, std::memory_order_relaxed);
}

int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

}  // namespace

void MarkAudioThread(bool on) { audioThread = on; }
uint64_t AudioThreadAllocations() { return audioAllocations.load(); }

int64_t HeapInUse() {
#ifdef OVRA_BATTERY_SANITIZER
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

int ThreadCount() { return CountEntries("/proc/self/task"); }

// The directory stream itself holds one descriptor while it is read.
int OpenFiles() { return CountEntries("/proc/self/fd") - 1; }

#ifdef OVRA_BATTERY_SANITIZER
bool CountsMalloc() { return false; }
#else
bool CountsMalloc() { return true; }
#endif

}  // namespace ovra::battery

#ifndef OVRA_BATTERY_SANITIZER

// The C library's own entry points, which these forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

__attribute__((visibility("default"))) void* malloc(size_t size) {
  ovra::battery::Count();
  return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  ovra::battery::Count();
  return __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
  ovra::battery::Count();
  return __libc_realloc(p, size);
}

__attribute__((visibility("default"))) void free(void* p) { __libc_free(p); }

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
  ovra::battery::Count();
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
  ovra::battery::Count();
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  ovra::battery::Count();
  void* p = __libc_memalign(alignment, size);
  if (!p && size != 0) return ENOMEM;
  *out = p;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(size_t size) {
  ovra::battery::Count();
  return __libc_memalign(4096, size);
}
}

#else

// Sanitizer builds: the C++ allocation operators, on top of the sanitizer's malloc.
void* operator new(size_t size) {
  ovra::battery::Count();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ovra::battery::Count();
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void* operator new(size_t size, std::align_val_t a) {
  ovra::battery::Count();
  void* p = nullptr;
  if (posix_memalign(&p, std::max(sizeof(void*), static_cast<size_t>(a)), size ? size : 1) == 0) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t a) { return operator new(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

#endif
