// Stream sockets that no spawned process inherits. The web view's helper processes are started by the
// toolkit, not by our child-process service, so only sockets created close-on-exec stay ours alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::platform {

// The IP address a socket address (a `struct sockaddr` of `length` bytes) names.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4: the first 4, in network order
};
std::optional<IpAddress> ip_address_of(const void* socket_address, std::size_t length);

// One end of a TCP connection over IP.
struct TcpEndpoint {
  IpAddress address;
  std::uint16_t port = 0;  // host order
};
std::optional<TcpEndpoint> endpoint_of(const void* socket_address, std::size_t length);
// The end a socket is bound to, or its own end of a connection; nullopt when it is not over IP.
std::optional<TcpEndpoint> own_end(int socket);

// A new stream socket of the address family, close-on-exec and non-blocking; -1 with errno set.
int open_stream_socket(int family);
// A new socket as socket(2) makes it, but close-on-exec; -1 with errno set.
int open_socket(int family, int type, int protocol);
// Accepts one waiting connection, close-on-exec and non-blocking, and learns the address of its far
// end, which comes with it; -1 with errno set (EAGAIN when none is waiting).
int accept_connection(int listening_socket, TcpEndpoint& far_end);
void close_socket(int socket);
// Without waiting: the bytes already received (0 at the end of the peer's sending; -1 with errno set,
// EAGAIN when none are there yet), and the bytes the socket takes now (-1 with errno set).
long receive_now(int socket, char* buffer, std::size_t size);
long send_now(int socket, const char* data, std::size_t size);

}  // namespace corvane::platform
