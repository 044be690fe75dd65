#pragma once
// A UDP listener on 127.0.0.1 that decodes the orientation messages of every
// datagram on a thread of its own and hands them to a sink. One
// implementation over BSD sockets and Winsock, so Linux and Windows share
// the decoding and its tests.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tracking/OscPacket.h"

namespace ovra::tracking {

class OscReceiver {
 public:
  OscReceiver() = default;
  ~OscReceiver() { Stop(); }
  OscReceiver(const OscReceiver&) = delete;
  OscReceiver& operator=(const OscReceiver&) = delete;

  // Not the audio thread: binds 127.0.0.1:port and starts the thread, which
  // calls `sink` for each orientation message (on that thread). On failure
  // (port taken, no permission, no network stack) returns false with a
  // message for the user in `error`; nothing runs then. A running receiver
  // is stopped first.
  bool Start(int port, PoseMessageSink& sink, std::string& error);
  // Stops and joins the thread, closes the socket. Safe when not running.
  void Stop();
  bool Running() const { return thread.joinable(); }
  int Port() const { return boundPort; }
  // Datagrams received, and those that held no orientation message.
  uint32_t Datagrams() const { return datagrams.load(std::memory_order_relaxed); }
  uint32_t Rejected() const { return rejected.load(std::memory_order_relaxed); }

 private:
  void Run(PoseMessageSink* sink);

  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> datagrams{0};
  std::atomic<uint32_t> rejected{0};
  intptr_t socketHandle = -1;
  int boundPort = 0;
};

}  // namespace ovra::tracking
