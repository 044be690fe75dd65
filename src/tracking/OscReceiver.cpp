#include "tracking/OscReceiver.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ovra::tracking {
namespace {

// How often the thread looks whether it should stop.
constexpr int kPollMilliseconds = 50;
// The largest UDP payload: no datagram is ever cut.
constexpr size_t kMaxDatagram = 65536;

#ifdef _WIN32
using Socket = SOCKET;
constexpr intptr_t kNoSocket = static_cast<intptr_t>(INVALID_SOCKET);
void CloseSocket(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
int LastError() { return WSAGetLastError(); }
// Access denied counts as a port in use too.
bool PortInUse(int e) { return e == WSAEADDRINUSE || e == WSAEACCES; }
std::string ErrorText(int e) { return "Winsock error " + std::to_string(e); }
// Winsock is started once per process and left running.
bool StartNetwork() {
  // A static local is initialised once even with concurrent callers; a failed startup is
  // remembered and not tried again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
constexpr intptr_t kNoSocket = -1;
void CloseSocket(intptr_t s) { close(static_cast<int>(s)); }
int LastError() { return errno; }
bool PortInUse(int e) { return e == EADDRINUSE; }
std::string ErrorText(int e) { return std::strerror(e); }
bool StartNetwork() { return true; }
#endif

}  // namespace

bool OscReceiver::Start(int port, PoseMessageSink& sink, std::string& error) {
  // A second Start on the same receiver first closes the earlier socket and thread.
  Stop();
  error.clear();
  if (port < 1 || port > 65535) {
    error = "Head tracking: " + std::to_string(port) + " is not a UDP port";
    return false;
  }
  if (!StartNetwork()) {
    error = "Head tracking: the network stack could not be started";
    return false;
  }
  const Socket s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (static_cast<intptr_t>(s) == kNoSocket) {
    error = "Head tracking: no UDP socket (" + ErrorText(LastError()) + ")";
    return false;
  }
#ifdef _WIN32
  // Without this, Windows lets another program bind the same port too.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Loopback only: other machines cannot reach the port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int e = LastError();
    // Each failing path closes the socket, so none is left open.
    CloseSocket(static_cast<intptr_t>(s));
    if (PortInUse(e)) {
      error = "Head tracking: UDP port " + std::to_string(port) +
              " is already in use (another instance or program listens there); choose another port";
    } else {
      error = "Head tracking: cannot listen on UDP port " + std::to_string(port) + " (" + ErrorText(e) + ")";
    }
    return false;
  }
  socketHandle = static_cast<intptr_t>(s);
  boundPort = port;
  // Cleared before the thread starts; a true left by an earlier Stop would end the new loop at
  // once.
  stopping.store(false);
  try {
    // The sink must outlive the thread; Stop joins before returning.
    thread = std::thread([this, &sink] { Run(&sink); });
  } catch (...) {
    CloseSocket(socketHandle);
    socketHandle = kNoSocket;
    boundPort = 0;
    error = "Head tracking: the receiving thread could not be started";
    return false;
  }
  return true;
}

void OscReceiver::Stop() {
  if (thread.joinable()) {
    // The thread sees the flag within one poll interval, about 50 ms.
    stopping.store(true);
    thread.join();
  }
  // Closed only after the join, so Run never uses a closed handle.
  if (socketHandle != kNoSocket) {
    CloseSocket(socketHandle);
    socketHandle = kNoSocket;
  }
  boundPort = 0;
}

void OscReceiver::Run(PoseMessageSink* sink) {
  // Allocated once, on the receiver thread.
  std::vector<uint8_t> buffer(kMaxDatagram);
  const Socket s = static_cast<Socket>(socketHandle);
  while (!stopping.load(std::memory_order_relaxed)) {
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval timeout{0, kPollMilliseconds * 1000};
    // Timeout or error: the loop checks the stop flag again.
    if (select(0, &readable, nullptr, nullptr, &timeout) <= 0) continue;
    const int n = recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
#else
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, kPollMilliseconds) <= 0) continue;
    const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
#endif
    // Receive errors and empty datagrams are skipped without being counted.
    if (n <= 0) continue;
    datagrams.fetch_add(1, std::memory_order_relaxed);
    // A datagram with no orientation message, even valid OSC at another address, counts as
    // rejected.
    if (DecodeOscPacket(buffer.data(), static_cast<size_t>(n), *sink) == 0) {
      rejected.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace ovra::tracking
