// Head tracking through the module, with real OSC datagrams sent by liblo
// to 127.0.0.1 while the instance processes at real-time pace: the direct
// sound moves to the side the pose says within a few blocks, for every
// address form and invert switch; two instances follow their own ports; and
// a flood of 10,000 datagrams a second, hostile ones among them, with
// automation running, never makes the audio thread wait or allocate. The
// settings reach the instance the way a host's saved state does: behind the
// parameters of the program state, or as the LV2 state property.

#include <lo/lo.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "Battery.h"
#include "support/FreeUdpPort.h"
#include "tracking/HeadTracker.h"

namespace ovra::battery {
namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

long VoluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// The property an LV2 state keeps the settings in.
constexpr const char* kLv2SettingsKey = "urn:ovra:state#instanceSettings";

// Hands head-tracking settings to the instance as a host's saved state does:
// behind the parameters of the program state, or as the LV2 state property.
void ApplySettings(Instance& p, const tracking::TrackingSettings& settings) {
  const std::vector<uint8_t> record = tracking::EncodeSettings(settings);
  if (!p.PluginReadsState()) {
    if (!p.SetStateProperty(kLv2SettingsKey, record)) Skip("this host restores no state properties");
    return;
  }
  std::vector<uint8_t> state = p.GetState(StateScope::Program);
  state.resize(8 + 8 * static_cast<size_t>(p.NumParameters()));  // without earlier settings
  state.insert(state.end(), record.begin(), record.end());
  if (!p.SetState(state.data(), state.size(), StateScope::Program)) Fail("the program state with settings was refused");
  if (p.GetState(StateScope::Program) != state) Fail("the head-tracking settings do not come back with the state");
}

// The direct sound alone, straight ahead (every echo source muted); head
// tracking on with `settings`.
std::unique_ptr<Instance> StartTracked(Context& ctx, const tracking::TrackingSettings& settings) {
  auto p = Start(ctx, kRate, kBlock);
  for (int k = 1; k <= 8; ++k) p->SetNormalized(NeedParam(*p, "Source " + std::to_string(k) + " Mute"), 1.0);
  ApplySettings(*p, settings);
  return p;
}

tracking::TrackingSettings On(int port) {
  tracking::TrackingSettings s;
  s.enabled = true;
  s.port = port;
  return s;
}

// Left-over-right energy of one processed block of noise, in dB.
double ProcessBalance(Instance& p, Buffers& b, uint32_t& seed) {
  b.Noise(0.5f, seed);
  p.Process(b.In(), b.Out(), b.Frames());
  double l = 1e-30, r = 1e-30;
  for (int i = 0; i < b.Frames(); ++i) {
    l += double(b.Out(0)[i]) * b.Out(0)[i];
    r += double(b.Out(1)[i]) * b.Out(1)[i];
  }
  return Db(l / r);
}

// Processes blocks at real-time pace until the balance passes 6 dB to the
// expected side (sign +1: left louder); returns the blocks that took, or -1
// when it did not happen within `limit` blocks.
int BlocksUntil(Instance& p, Buffers& b, uint32_t& seed, double sign, int limit) {
  const auto period = std::chrono::microseconds(static_cast<long>(1e6 * kBlock / kRate));
  auto next = std::chrono::steady_clock::now();
  for (int k = 1; k <= limit; ++k) {
    const double balance = ProcessBalance(p, b, seed);
    if ((sign > 0 && balance > 6.0) || (sign < 0 && balance < -6.0)) return k;
    next += period;
    std::this_thread::sleep_until(next);
  }
  return -1;
}

using Send = void (*)(lo_address);
// cos 45 = sin 45: the quaternion parts of a quarter turn.
constexpr float kHalfTurn = 0.70710678f;

// Processes `blocks` blocks at real-time pace; the balance of the last.
double Settle(Instance& p, Buffers& b, uint32_t& seed, int blocks) {
  const auto period = std::chrono::microseconds(static_cast<long>(1e6 * kBlock / kRate));
  auto next = std::chrono::steady_clock::now();
  double balance = 0.0;
  for (int k = 0; k < blocks; ++k) {
    balance = ProcessBalance(p, b, seed);
    next += period;
    std::this_thread::sleep_until(next);
  }
  return balance;
}

struct FormCase {
  const char* what;
  bool invertYaw, invertPitch, invertRoll;
  Send send;
  double sign;  // where the frontal source goes: +1 left ear, -1 right ear
};

void HeadTrackingForms(Context& ctx) {
  const FormCase cases[] = {
      {"/ypr 90 0 0", false, false, false, [](lo_address a) { lo_send(a, "/ypr", "fff", 90.f, 0.f, 0.f); }, -1},
      {"/ypr -90 0 0 (ints)", false, false, false, [](lo_address a) { lo_send(a, "/ypr", "iii", -90, 0, 0); }, +1},
      {"/yaw 90", false, false, false, [](lo_address a) { lo_send(a, "/yaw", "f", 90.f); }, -1},
      {"/yaw -90 (int)", false, false, false, [](lo_address a) { lo_send(a, "/yaw", "i", -90); }, +1},
      {"/SceneRotator/ypr 90 0 0", false, false, false,
       [](lo_address a) { lo_send(a, "/SceneRotator/ypr", "fff", 90.f, 0.f, 0.f); }, -1},
      {"/SceneRotator/quaternions left turn", false, false, false,
       [](lo_address a) { lo_send(a, "/SceneRotator/quaternions", "ffff", kHalfTurn, 0.f, 0.f, kHalfTurn); }, -1},
      {"/quaternion right turn", false, false, false,
       [](lo_address a) { lo_send(a, "/quaternion", "ffff", kHalfTurn, 0.f, 0.f, -kHalfTurn); }, +1},
      {"bundle /pitch 0 /roll 0 /yaw 90", false, false, false,
       [](lo_address a) {
         lo_timetag now;
         lo_timetag_now(&now);
         lo_bundle bundle = lo_bundle_new(now);
         lo_message pitch = lo_message_new(), roll = lo_message_new(), yaw = lo_message_new();
         lo_message_add_float(pitch, 0.f);
         lo_message_add_float(roll, 0.f);
         lo_message_add_float(yaw, 90.f);
         lo_bundle_add_message(bundle, "/pitch", pitch);
         lo_bundle_add_message(bundle, "/roll", roll);
         lo_bundle_add_message(bundle, "/yaw", yaw);
         lo_send_bundle(a, bundle);
         lo_bundle_free_recursive(bundle);
       },
       -1},
      {"/yaw 90, yaw inverted", true, false, false, [](lo_address a) { lo_send(a, "/yaw", "f", 90.f); }, +1},
      {"/quaternion left turn, yaw inverted", true, false, false,
       [](lo_address a) { lo_send(a, "/quaternion", "ffff", kHalfTurn, 0.f, 0.f, kHalfTurn); }, +1},
      // Looking up 45 degrees with the head on the right shoulder puts a
      // frontal source to the right; either invert alone mirrors it.
      {"/ypr 0 45 90", false, false, false, [](lo_address a) { lo_send(a, "/ypr", "fff", 0.f, 45.f, 90.f); }, -1},
      {"/ypr 0 45 90, pitch inverted", false, true, false,
       [](lo_address a) { lo_send(a, "/ypr", "fff", 0.f, 45.f, 90.f); }, +1},
      {"/ypr 0 45 90, roll inverted", false, false, true,
       [](lo_address a) { lo_send(a, "/ypr", "fff", 0.f, 45.f, 90.f); }, +1},
      {"/ypr 0 45 90, pitch and roll inverted", false, true, true,
       [](lo_address a) { lo_send(a, "/ypr", "fff", 0.f, 45.f, 90.f); }, -1},
  };
  const int port = test::FreeUdpPort();
  auto p = StartTracked(ctx, On(port));
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  Buffers b(p->InputChannels(), p->OutputChannels(), kBlock);
  uint32_t seed = 5;
  // Straight ahead first: balanced.
  if (std::fabs(Settle(*p, b, seed, 20)) > 3.0) Fail("the direct sound is not straight ahead before any pose");
  int worst = 0;
  for (const FormCase& c : cases) {
    tracking::TrackingSettings s = On(port);
    s.invertYaw = c.invertYaw;
    s.invertPitch = c.invertPitch;
    s.invertRoll = c.invertRoll;
    ApplySettings(*p, s);
    // Back to straight ahead, then the pose under test.
    lo_send(to, "/ypr", "fff", 0.f, 0.f, 0.f);
    if (std::fabs(Settle(*p, b, seed, 8)) > 3.0) Fail(Format("%s: not straight ahead again after /ypr 0 0 0", c.what));
    c.send(to);
    const int blocks = BlocksUntil(*p, b, seed, c.sign, 40);
    if (blocks < 0)
      Fail(Format("%s: the direct sound did not move to the %s within 40 blocks", c.what,
                  c.sign > 0 ? "left" : "right"));
    // Within a few blocks: the block the output lags behind the input, the
    // block whose cross-fade brings the turn in, and a few blocks (5.8 ms
    // each) for the datagram's trip and the receiving thread's turn on a
    // loaded machine.
    if (blocks > 8) Fail(Format("%s: the direct sound took %d blocks of %d to move", c.what, blocks, kBlock));
    worst = std::max(worst, blocks);
  }
  lo_address_free(to);
  Note(Format("%zu address forms and invert switches: the direct sound on the right side within %d blocks of %d",
              std::size(cases), worst, kBlock));
}

void HeadTrackingTwoInstances(Context& ctx) {
  const std::vector<int> ports = test::FreeUdpPorts(2);
  const int portA = ports[0], portC = ports[1];
  auto a = StartTracked(ctx, On(portA));
  auto c = StartTracked(ctx, On(portC));
  lo_address toA = lo_address_new("127.0.0.1", std::to_string(portA).c_str());
  lo_address toC = lo_address_new("127.0.0.1", std::to_string(portC).c_str());
  lo_send(toA, "/yaw", "f", 90.f);
  lo_send(toC, "/yaw", "f", -90.f);
  Buffers b(a->InputChannels(), a->OutputChannels(), kBlock);
  uint32_t seed = 9;
  const int ka = BlocksUntil(*a, b, seed, -1.0, 40);
  const int kc = BlocksUntil(*c, b, seed, +1.0, 40);
  lo_address_free(toA);
  lo_address_free(toC);
  if (ka < 0 || kc < 0) Fail(Format("the instances did not follow their own trackers (%d, %d)", ka, kc));
  Note(Format("ports %d and %d: each instance turned by its own tracker", portA, portC));
}

void HeadTrackingFlood(Context& ctx) {
  const int port = test::FreeUdpPort();
  auto p = StartTracked(ctx, On(port));
  const int yaw = FindParam(*p, "Yaw");
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0}, automated{0};
  // 10,000 datagrams a second: turning poses, NaN, wrong types, unknown
  // addresses, ints.
  std::thread sender([&] {
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; !stop.load(); ++i) {
      switch (i % 5) {
        case 0:
          lo_send(to, "/yaw", "f", static_cast<float>(i % 720) * 0.5f - 180.f);
          break;
        case 1:
          lo_send(to, "/ypr", "fff", std::nanf(""), 0.f, 0.f);
          break;
        case 2:
          lo_send(to, "/quaternion", "ssss", "a", "b", "c", "d");
          break;
        case 3:
          lo_send(to, "/SceneRotator/ypr", "iii", static_cast<int>(i % 360), 10, -5);
          break;
        default:
          lo_send(to, "/quaternion", "ffff", 0.f, 0.f, 0.f, 0.f);
          break;
      }
      sent.fetch_add(1);
      if (i % 100 == 99) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    }
    lo_address_free(to);
  });
  std::thread automation([&] {
    for (long i = 0; !stop.load(); ++i) {
      if (yaw >= 0) p->SetNormalized(yaw, static_cast<double>(i % 100) / 99.0);
      automated.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  Buffers b(p->InputChannels(), p->OutputChannels(), kBlock);
  uint32_t seed = 13;
  const int calls = ctx.Scaled(700, 200);  // about 4 s at real-time pace
  const auto period = std::chrono::microseconds(static_cast<long>(1e6 * kBlock / kRate));
  auto next = std::chrono::steady_clock::now();
  int waitingCalls = 0;
  const uint64_t allocationsBefore = AudioThreadAllocations();
  std::string bad;
  for (int i = 0; i < calls && bad.empty(); ++i) {
    b.Noise(0.5f, seed);
    const long before = VoluntarySwitches();
    MarkAudioThread(true);
    p->Process(b.In(), b.Out(), kBlock);
    MarkAudioThread(false);
    if (VoluntarySwitches() > before) ++waitingCalls;
    bad = b.NonFinite();
    next += period;
    std::this_thread::sleep_until(next);
  }
  stop = true;
  sender.join();
  automation.join();
  const uint64_t allocations = AudioThreadAllocations() - allocationsBefore;
  if (!bad.empty()) Fail("non-finite output under the flood: " + bad);
  if (allocations > 0)
    Fail(Format("%llu allocations on the audio thread under the flood", (unsigned long long)allocations));
  if (waitingCalls > 2)
    Fail(Format("the audio thread blocked in %d of %d process calls under the flood", waitingCalls, calls));
  Note(
      Format("%ld datagrams (3 of 5 hostile) and %ld automation changes during %d real-time process calls: "
             "%d blocked, 0 allocations",
             sent.load(), automated.load(), calls, waitingCalls));
}

}  // namespace

const std::vector<Case>& HeadTrackingCases() {
  static const std::vector<Case> cases = {
      {"head-tracking-forms", "OSC poses of every address form and invert switch turn the direct sound", 120, false,
       HeadTrackingForms},
      {"head-tracking-two-instances", "two instances on two ports follow their own trackers", 60, false,
       HeadTrackingTwoInstances},
      {"head-tracking-flood", "10,000 OSC datagrams a second with automation: the audio thread never waits", 120, false,
       HeadTrackingFlood},
  };
  return cases;
}

}  // namespace ovra::battery
