// Waits inside the module under test: the battery defines the blocking
// entry points of the C library itself and exports them (the program links
// with -rdynamic), so a module's call lands here first and goes on to the
// next definition (the C library's, or a sanitizer's wrapper of it).
//
// A call counts when the calling thread is inside a call into the module
// (ModuleCall) and the call would block: a lock another thread holds, any
// wait on a condition, a semaphore or a futex, a sleep or a yield. What does
// not count: the driver's own locks around the call, page faults, the
// scheduler taking the core away, and a sanitizer's internal locks, none of
// which our code can avoid. Voluntary context switches measure all of those,
// so they are reported but not judged.

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

#include "Battery.h"

#if defined(__SANITIZE_THREAD__)
#define OVRA_BATTERY_NO_WAIT_PROBE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVRA_BATTERY_NO_WAIT_PROBE 1
#endif
#endif

namespace ovra::battery {
namespace {
thread_local int moduleDepth = 0;
std::atomic<uint64_t> moduleWaits{0};
}  // namespace

ModuleCall::ModuleCall() { ++moduleDepth; }
ModuleCall::~ModuleCall() { --moduleDepth; }
uint64_t ModuleWaits() { return moduleWaits.load(); }

#ifdef OVRA_BATTERY_NO_WAIT_PROBE
// ThreadSanitizer owns these entry points: no probe there.
bool CountsWaits() { return false; }
#else
bool CountsWaits() { return true; }
#endif

}  // namespace ovra::battery

#ifndef OVRA_BATTERY_NO_WAIT_PROBE

namespace {

inline bool InModule() { return ovra::battery::moduleDepth > 0; }
inline void CountWait() {
  if (InModule()) ovra::battery::moduleWaits.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of a symbol, looked up on first use. No function-local
// static: its guard would wait on a futex, and so come back here.
template <typename F>
F Next(std::atomic<void*>& slot, const char* name) {
  void* f = slot.load(std::memory_order_relaxed);
  if (!f) {
    f = dlsym(RTLD_NEXT, name);
    slot.store(f, std::memory_order_relaxed);
  }
  return reinterpret_cast<F>(f);
}

}  // namespace

#define OVRA_NEXT_AS(var, name)                 \
  static std::atomic<void*> var##Slot{nullptr}; \
  const auto var = Next<decltype(&::name)>(var##Slot, #name)
#define OVRA_NEXT(name) OVRA_NEXT_AS(next, name)

extern "C" {

__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
  OVRA_NEXT(pthread_mutex_lock);
  if (InModule()) {
    OVRA_NEXT_AS(tryLock, pthread_mutex_trylock);
    if (tryLock(m) == 0) return 0;
    CountWait();
  }
  return next(m);
}

__attribute__((visibility("default"))) int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
  OVRA_NEXT(pthread_mutex_timedlock);
  if (InModule()) {
    OVRA_NEXT_AS(tryLock, pthread_mutex_trylock);
    if (tryLock(m) == 0) return 0;
    CountWait();
  }
  return next(m, t);
}

__attribute__((visibility("default"))) int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  OVRA_NEXT(pthread_rwlock_rdlock);
  if (InModule()) {
    OVRA_NEXT_AS(tryLock, pthread_rwlock_tryrdlock);
    if (tryLock(l) == 0) return 0;
    CountWait();
  }
  return next(l);
}

__attribute__((visibility("default"))) int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  OVRA_NEXT(pthread_rwlock_wrlock);
  if (InModule()) {
    OVRA_NEXT_AS(tryLock, pthread_rwlock_trywrlock);
    if (tryLock(l) == 0) return 0;
    CountWait();
  }
  return next(l);
}

__attribute__((visibility("default"))) int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  OVRA_NEXT(pthread_cond_wait);
  CountWait();
  return next(c, m);
}

__attribute__((visibility("default"))) int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m,
                                                                  const timespec* t) {
  OVRA_NEXT(pthread_cond_timedwait);
  CountWait();
  return next(c, m, t);
}

__attribute__((visibility("default"))) int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m,
                                                                  clockid_t clock, const timespec* t) {
  OVRA_NEXT(pthread_cond_clockwait);
  CountWait();
  return next(c, m, clock, t);
}

__attribute__((visibility("default"))) int sem_wait(sem_t* s) {
  OVRA_NEXT(sem_wait);
  if (InModule()) {
    OVRA_NEXT_AS(tryWait, sem_trywait);
    if (tryWait(s) == 0) return 0;
    CountWait();
  }
  return next(s);
}

__attribute__((visibility("default"))) int sem_timedwait(sem_t* s, const timespec* t) {
  OVRA_NEXT(sem_timedwait);
  if (InModule()) {
    OVRA_NEXT_AS(tryWait, sem_trywait);
    if (tryWait(s) == 0) return 0;
    CountWait();
  }
  return next(s, t);
}

__attribute__((visibility("default"))) int nanosleep(const timespec* t, timespec* left) {
  OVRA_NEXT(nanosleep);
  CountWait();
  return next(t, left);
}

__attribute__((visibility("default"))) int clock_nanosleep(clockid_t clock, int flags, const timespec* t,
                                                           timespec* left) {
  OVRA_NEXT(clock_nanosleep);
  CountWait();
  return next(clock, flags, t, left);
}

__attribute__((visibility("default"))) int usleep(useconds_t us) {
  OVRA_NEXT(usleep);
  CountWait();
  return next(us);
}

__attribute__((visibility("default"))) int sched_yield() {
  OVRA_NEXT(sched_yield);
  CountWait();
  return next();
}

// std::atomic<T>::wait and the C++ runtime's own waits call the futex system
// call directly.
__attribute__((visibility("default"))) long syscall(long number, ...) {
  OVRA_NEXT(syscall);
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& v : a) v = va_arg(args, long);
  va_end(args);
  if (number == SYS_futex) {
    const int op = static_cast<int>(a[1]) & FUTEX_CMD_MASK;
    if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET || op == FUTEX_LOCK_PI || op == FUTEX_WAIT_REQUEUE_PI) {
      CountWait();
    }
  }
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"

#endif  // OVRA_BATTERY_NO_WAIT_PROBE
