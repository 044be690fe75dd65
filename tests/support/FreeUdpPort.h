#pragma once
// UDP ports on 127.0.0.1 that nothing holds right now, as the system hands
// them out, so that tests opening ports can run side by side (POSIX).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace ovra::test {

// n different ports (all held until every one is known); 0 where none was given.
inline std::vector<int> FreeUdpPorts(int n) {
  std::vector<int> sockets, ports;
  for (int i = 0; i < n; ++i) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port = ntohs(a.sin_port);
    }
    sockets.push_back(s);
    ports.push_back(port);
  }
  for (int s : sockets) {
    if (s >= 0) close(s);
  }
  return ports;
}

inline int FreeUdpPort() { return FreeUdpPorts(1)[0]; }

}  // namespace ovra::test
