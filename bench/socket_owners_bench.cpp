// What learning a connection's owner from the kernel costs the bridge, which pays it once for every
// connection: one lookup of a loopback connection's far end, against making, accepting and closing one
// loopback connection (the least a connection costs anyway). Prints microseconds; not part of the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/socket_owners.hpp"
#include "platform/sockets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double micros_each(Clock::time_point start, int count) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main() {
  using namespace corvane::platform;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 1;
  }
  TcpEndpoint far_end;
  auto connection = [&](int& client) {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return accept_connection(listener, far_end);
  };

  constexpr int kConnections = 20'000;
  auto start = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    int client = -1;
    const int accepted = connection(client);
    if (accepted < 0) return 1;
    ::close(accepted);
    ::close(client);
  }
  const double connection_us = micros_each(start, kConnections);

  // As the bridge asks: the far end came with the connection, the own end is the listener's.
  int client = -1;
  const int accepted = connection(client);
  const auto listener_end = own_end(listener);
  SocketOwners owners;
  if (accepted < 0 || !listener_end || !owners.owner(far_end, *listener_end)) return 1;
  constexpr int kLookups = 100'000;
  start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    if (!owners.owner(far_end, *listener_end)) return 1;
  }
  const double lookup_us = micros_each(start, kLookups);
  // Asking the connection for both of its ends first, as a listener bound to every address must.
  start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    if (!owners.peer_owner(accepted)) return 1;
  }
  const double asked_us = micros_each(start, kLookups);
  std::printf(
      "owner of a loopback connection's far end: %.2f us a lookup (%.2f us with both ends asked of the "
      "connection); one loopback connection made, accepted and closed: %.2f us\n",
      lookup_us, asked_us, connection_us);
  std::printf("BENCH|peer owner lookup vs one loopback connection|%.2f|%.2f|us\n", lookup_us, connection_us);
}
