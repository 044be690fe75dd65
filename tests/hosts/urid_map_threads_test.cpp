// The host kit's URID map under several threads at once, as plug-ins and
// their UIs map URIs from their own threads: every URI gets one number, the
// numbers are 1 ... N with no gap, and each maps back to its URI, through
// the map itself and through the LV2 features it hands out.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UridMap.h"

namespace ovra::hosts {
namespace {

TEST(UridMap, ThreadsAgreeOnOneDenseNumberPerUri) {
  constexpr int kThreads = 4;
  constexpr int kShared = 4000;
  constexpr int kOwn = 1000;
  std::vector<std::string> shared;
  for (int i = 0; i < kShared; ++i) shared.push_back("urn:ovra:test#shared-" + std::to_string(i));

  UridMap map;
  std::vector<std::vector<LV2_URID>> seen(kThreads, std::vector<LV2_URID>(kShared));
  std::vector<std::vector<LV2_URID>> own(kThreads, std::vector<LV2_URID>(kOwn));
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All start together, so that their calls overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      // Each thread walks the shared URIs from a different start, through the
      // feature as a plug-in calls it, and maps URIs of its own in between.
      for (int k = 0; k < kShared; ++k) {
        const int i = (k + t * kShared / kThreads) % kShared;
        seen[t][i] = map.map.map(map.map.handle, shared[i].c_str());
        if (k % 4 == 0) {
          const int j = k / 4;
          own[t][j] = map.Map(("urn:ovra:test#thread-" + std::to_string(t) + "-" + std::to_string(j)).c_str());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<LV2_URID> all;
  for (int i = 0; i < kShared; ++i) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << shared[i];
    EXPECT_STREQ(map.Unmap(seen[0][i]), shared[i].c_str());
    EXPECT_STREQ(map.unmap.unmap(map.unmap.handle, seen[0][i]), shared[i].c_str());
    all.insert(seen[0][i]);
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int j = 0; j < kOwn; ++j) {
      EXPECT_STREQ(map.Unmap(own[t][j]),
                   ("urn:ovra:test#thread-" + std::to_string(t) + "-" + std::to_string(j)).c_str());
      all.insert(own[t][j]);
    }
  }
  const size_t n = kShared + kThreads * kOwn;
  ASSERT_EQ(all.size(), n);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), n);
  // Asked again later, a URI keeps its number; unknown numbers have no URI.
  EXPECT_EQ(map.Map(shared[7].c_str()), seen[0][7]);
  EXPECT_EQ(map.Map(nullptr), 0u);
  EXPECT_EQ(map.Unmap(0), nullptr);
  EXPECT_EQ(map.Unmap(static_cast<LV2_URID>(n + 1)), nullptr);
}

}  // namespace
}  // namespace ovra::hosts
