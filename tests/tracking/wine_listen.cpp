// A head tracker on its own, for the Windows build under wine: listens on
// 127.0.0.1:PORT (Winsock) and prints each new pose the way the plug-in's
// audio thread reads it, until COUNT poses arrived or SECONDS passed. The
// Linux side sends the datagrams (scripts/windows.sh).
//
//   ovra-tracking-listen PORT COUNT SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tracking/HeadTracker.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ovra-tracking-listen PORT COUNT SECONDS\n");
    return 2;
  }
  ovra::tracking::TrackingSettings s;
  s.enabled = true;
  s.port = std::atoi(argv[1]);
  const unsigned count = static_cast<unsigned>(std::atoi(argv[2]));
  const double seconds = std::atof(argv[3]);
  ovra::tracking::HeadTracker tracker;
  tracker.Configure(s);
  std::printf("%s\n", tracker.StatusText().c_str());
  std::fflush(stdout);
  if (tracker.Status() != ovra::tracking::TrackingStatus::Listening) return 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned shown = 0;
  while (std::chrono::steady_clock::now() < end && shown < count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ovra::Quaternion head;
    tracker.HeadForBlock(0.01f, head);
    if (tracker.MessagesReceived() == shown) continue;
    shown = tracker.MessagesReceived();
    float yaw = 0, pitch = 0, roll = 0;
    tracker.CurrentAngles(yaw, pitch, roll);
    std::printf("pose %u: yaw %.1f pitch %.1f roll %.1f\n", shown, yaw, pitch, roll);
    std::fflush(stdout);
  }
  return shown >= count ? 0 : 1;
}
