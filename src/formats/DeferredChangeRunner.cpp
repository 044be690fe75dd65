#include "formats/DeferredChangeRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PluginBase.h"

namespace ovra {

namespace {

// A delay change from host automation waits at most this long for its rings.
constexpr auto kPollPeriod = std::chrono::milliseconds(10);

struct Runner {
  std::mutex mutex;  // guards what follows; held while an instance's work runs
  std::condition_variable wake;
  std::vector<PluginBase*> plugins;
  std::thread thread;
  // A thread runs while the generation it started in lasts: a stop and a
  // restart in quick succession cannot keep the stopped thread alive.
  uint64_t generation = 0;

  void Run(uint64_t mine) {
    std::unique_lock lock(mutex);
    while (generation == mine) {
      wake.wait_for(lock, kPollPeriod);
      if (generation != mine) break;
      for (PluginBase* plugin : plugins) {
        if (!plugin->HasDeferredChanges()) continue;
        try {
          plugin->HostRunDeferredChanges();
        } catch (...) {
          // The value stays in the store; the next change retries the building.
        }
      }
    }
  }
};

// Destroyed when the module unloads, after its last instance (and with it
// the thread) is gone.
Runner& TheRunner() {
  static Runner runner;
  return runner;
}

}  // namespace

void DeferredChangeRunner::Register(PluginBase* plugin) {
  Runner& r = TheRunner();
  std::lock_guard lock(r.mutex);
  if (std::find(r.plugins.begin(), r.plugins.end(), plugin) != r.plugins.end()) return;
  r.plugins.push_back(plugin);
  if (r.thread.joinable()) return;
  const uint64_t generation = r.generation;
  r.thread = std::thread([&r, generation] { r.Run(generation); });
}

void DeferredChangeRunner::Unregister(PluginBase* plugin) {
  Runner& r = TheRunner();
  std::thread finished;
  {
    // Taking the lock waits for a pass over the instances to end.
    std::lock_guard lock(r.mutex);
    const auto it = std::find(r.plugins.begin(), r.plugins.end(), plugin);
    if (it == r.plugins.end()) return;
    r.plugins.erase(it);
    if (!r.plugins.empty() || !r.thread.joinable()) return;
    ++r.generation;
    finished = std::move(r.thread);
  }
  r.wake.notify_all();
  finished.join();
}

int DeferredChangeRunner::Registered() {
  Runner& r = TheRunner();
  std::lock_guard lock(r.mutex);
  return static_cast<int>(r.plugins.size());
}

}  // namespace ovra
