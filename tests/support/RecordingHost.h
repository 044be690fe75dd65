#pragma once
// A host callback that records what a plug-in tells the host (begin edit,
// automate, end edit), for tests that drive a plug-in through its VST 2.4
// layer. Any thread may write; the test reads.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "formats/vst2/VstAbi.h"

namespace ovra::test {

struct HostEvent {
  int32_t opcode;
  int32_t index;
  float value;
};

class HostLog {
 public:
  static HostLog& Get() {
    static HostLog log;
    return log;
  }
  void Add(const HostEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  }
  std::vector<HostEvent> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::vector<HostEvent> Peek() {
    std::lock_guard lock(mutex);
    return events;
  }
  // The last value the host was told for parameter idx, -1 when none.
  float LastAutomate(int idx) {
    std::lock_guard lock(mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->opcode == vst::audioMasterAutomate && it->index == idx) return it->value;
    }
    return -1.0f;
  }

 private:
  std::mutex mutex;
  std::vector<HostEvent> events;
};

inline intptr_t RecordingHost(vst::Effect*, int32_t opcode, int32_t index, intptr_t value, void*, float opt) {
  if (opcode == vst::audioMasterVersion) return 2400;
  // A window resize request: width as index, height as value; granted.
  if (opcode == vst::audioMasterSizeWindow) {
    HostLog::Get().Add({opcode, index, static_cast<float>(value)});
    return 1;
  }
  if (opcode == vst::audioMasterAutomate || opcode == vst::audioMasterBeginEdit || opcode == vst::audioMasterEndEdit) {
    HostLog::Get().Add({opcode, index, opt});
  }
  return 0;
}

}  // namespace ovra::test
