/*
 * Thin POSIX wrappers that open, accept, send on and close sockets, plus decoders that turn a raw
 * socket address into an IpAddress or a TcpEndpoint. accept_connection and own_end fill a
 * sockaddr_storage and pass it to endpoint_of. endpoint_of takes the address from ip_address_of,
 * then reads the port at that family's offset and converts it from network order. Every descriptor
 * opened here is close-on-exec.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include "platform/posix.descriptor.hpp"
#include "platform/sockets.hpp"

namespace corvane::platform {

int open_stream_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

int accept_connection(int listening_socket, TcpEndpoint& far_end) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int fd =
      ::accept4(listening_socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // A peer whose address is neither IPv4 nor IPv6 still returns its descriptor, with far_end left
  // as a default TcpEndpoint.
  if (fd >= 0) far_end = endpoint_of(&address, length).value_or(TcpEndpoint{});
  return fd;
}

void close_socket(int socket) { Descriptor{socket}.reset(); }

long receive_now(int socket, char* buffer, std::size_t size) { return ::recv(socket, buffer, size, MSG_DONTWAIT); }

long send_now(int socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
  return ::send(socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::optional<IpAddress> ip_address_of(const void* socket_address, std::size_t length) {
  if (socket_address == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family = 0;
  // The family is copied out at its offset rather than read through a cast, since the buffer's
  // type and alignment are unknown; the length check above keeps this read inside it.
  std::memcpy(&family, static_cast<const char*>(socket_address) + offsetof(sockaddr, sa_family), sizeof family);
  IpAddress out;
  // The whole struct must fit: an AF_INET address of length 8 is refused, because sockaddr_in is
  // 16 bytes.
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, socket_address, sizeof in);
    std::memcpy(out.bytes.data(), &in.sin_addr, 4);
    return out;
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in{};
    std::memcpy(&in, socket_address, sizeof in);
    out.v6 = true;
    std::memcpy(out.bytes.data(), &in.sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<TcpEndpoint> endpoint_of(const void* socket_address, std::size_t length) {
  auto ip = ip_address_of(socket_address, length);
  if (!ip) return std::nullopt;
  in_port_t port = 0;
  // No further length check is needed: a returned ip already proved that the full sockaddr_in or
  // sockaddr_in6 is present.
  std::memcpy(&port,
              static_cast<const char*>(socket_address) +
                  (ip->v6 ? offsetof(sockaddr_in6, sin6_port) : offsetof(sockaddr_in, sin_port)),
              sizeof port);
  return TcpEndpoint{*ip, ntohs(port)};
}

std::optional<TcpEndpoint> own_end(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return endpoint_of(&address, length);
}

}  // namespace corvane::platform
