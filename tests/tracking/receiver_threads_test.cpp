// Real UDP datagrams sent with liblo to 127.0.0.1: the tracker of an
// instance takes the poses from its own port, a taken port is reported, and
// a flood mixed with hostile datagrams leaves the last good pose in place.
// The pose hand-over between threads never tears. Label "threads": also
// run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/FreeUdpPort.h"
#include "tracking/HeadTracker.h"
#include "tracking/PoseMailbox.h"

namespace ovra::tracking {
namespace {

using test::FreeUdpPort;

// Waits (bounded) until `done` holds; the bound only ends a hung test.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TrackingSettings On(int port) {
  TrackingSettings s;
  s.enabled = true;
  s.port = port;
  return s;
}

float HeardYawAfter(HeadTracker& t) {
  Quaternion head;
  EXPECT_TRUE(t.HeadForBlock(0.01f, head));
  float yaw = 0, pitch = 0, roll = 0;
  t.CurrentAngles(yaw, pitch, roll);
  return yaw;
}

TEST(Receiver, TwoInstancesFollowTheirOwnPorts) {
  const std::vector<int> ports = test::FreeUdpPorts(2);
  const int portA = ports[0], portB = ports[1];
  HeadTracker a, b;
  a.Configure(On(portA));
  b.Configure(On(portB));
  ASSERT_EQ(a.Status(), TrackingStatus::Listening) << a.StatusText();
  ASSERT_EQ(b.Status(), TrackingStatus::Listening) << b.StatusText();
  lo_address toA = lo_address_new("127.0.0.1", std::to_string(portA).c_str());
  lo_address toB = lo_address_new("127.0.0.1", std::to_string(portB).c_str());
  ASSERT_GT(lo_send(toA, "/ypr", "fff", 40.0f, 0.0f, 0.0f), 0);
  ASSERT_GT(lo_send(toB, "/SceneRotator/ypr", "iii", -25, 0, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return a.MessagesReceived() >= 1 && b.MessagesReceived() >= 1; }));
  EXPECT_NEAR(HeardYawAfter(a), 40.0f, 1e-3f);
  EXPECT_NEAR(HeardYawAfter(b), -25.0f, 1e-3f);
  lo_address_free(toA);
  lo_address_free(toB);
}

TEST(Receiver, TakenPortIsReported) {
  const std::vector<int> ports = test::FreeUdpPorts(2);
  const int taken = ports[0], other = ports[1];
  HeadTracker first, second;
  first.Configure(On(taken));
  ASSERT_EQ(first.Status(), TrackingStatus::Listening);
  second.Configure(On(taken));
  EXPECT_EQ(second.Status(), TrackingStatus::Failed);
  EXPECT_NE(second.StatusText().find("in use"), std::string::npos) << second.StatusText();
  // Moving to a free port recovers; switching off closes the port, which
  // another instance can then take.
  second.Configure(On(other));
  EXPECT_EQ(second.Status(), TrackingStatus::Listening);
  TrackingSettings off = On(taken);
  off.enabled = false;
  first.Configure(off);
  EXPECT_EQ(first.Status(), TrackingStatus::Off);
  second.Configure(On(taken));
  EXPECT_EQ(second.Status(), TrackingStatus::Listening) << second.StatusText();
}

TEST(Receiver, FloodWithHostileDatagramsKeepsTheLastGoodPose) {
  const int port = FreeUdpPort();
  HeadTracker t;
  t.Configure(On(port));
  ASSERT_EQ(t.Status(), TrackingStatus::Listening);
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  // 10,000 datagrams: good poses (all turned right, so that only the
  // closing pose below turns left), NaN, wrong types, unknown addresses.
  for (int i = 0; i < 10000; ++i) {
    switch (i % 4) {
      case 0:
        lo_send(to, "/yaw", "f", -1.0f - static_cast<float>(i % 170));
        break;
      case 1:
        lo_send(to, "/yaw", "f", std::nanf(""));
        break;
      case 2:
        lo_send(to, "/yaw", "s", "ninety");
        break;
      default:
        lo_send(to, "/head/yaw", "f", 12.0f);
        break;
    }
  }
  // Loopback drops what overflows the socket's buffer; the closing good
  // pose and a hostile one after it are repeated until they are through.
  ASSERT_TRUE(WaitFor([&] {
    lo_send(to, "/ypr", "fff", 60.0f, 0.0f, 0.0f);
    lo_send(to, "/yaw", "f", INFINITY);
    return HeardYawAfter(t) > 59.0f;
  }));
  EXPECT_NEAR(HeardYawAfter(t), 60.0f, 1e-3f);
  lo_address_free(to);
}

// The hand-over never gives the reader a torn pose: the writer publishes
// poses whose four values are equal, as fast as it can, while the reader
// (the audio thread's side) takes them; every copy it gets is whole, and the
// values it sees never go back. (Without the sequence check the reader
// gets torn copies here within a fraction of a second.)
TEST(PoseMailbox, ReaderNeverSeesATornPose) {
  PoseMailbox mailbox;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    RawPose p;
    // Counts exactly representable as floats, without a wrap.
    for (int k = 1; !stop.load(std::memory_order_relaxed) && k < (1 << 24); ++k) {
      for (float& v : p.v) v = static_cast<float>(k);
      p.isQuaternion = (k & 1) != 0;
      mailbox.Publish(p);
    }
  });
  RawPose seen;
  long copies = 0, torn = 0, backwards = 0;
  float last = 0.0f;
  while (mailbox.Count() < 1000) std::this_thread::yield();
  for (int i = 0; i < 20000000; ++i) {
    if (!mailbox.Read(seen)) continue;
    ++copies;
    if (seen.v[1] != seen.v[0] || seen.v[2] != seen.v[0] || seen.v[3] != seen.v[0]) ++torn;
    if (seen.isQuaternion != ((static_cast<int>(seen.v[0]) & 1) != 0)) ++torn;
    if (seen.v[0] < last) ++backwards;
    last = seen.v[0];
  }
  stop = true;
  writer.join();
  EXPECT_GT(copies, 1000);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
}

}  // namespace
}  // namespace ovra::tracking
