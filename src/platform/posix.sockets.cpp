#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/posix.descriptor.hpp"
#include "platform/sockets.hpp"

namespace corvane::platform {

int open_stream_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

int accept_connection(int listening_socket) {
  return ::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

void close_socket(int socket) { Descriptor{socket}.reset(); }

long receive_now(int socket, char* buffer, std::size_t size) { return ::recv(socket, buffer, size, MSG_DONTWAIT); }

long send_now(int socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::optional<IpAddress> ip_address_of(const void* socket_address, std::size_t length) {
  if (socket_address == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family = 0;
  std::memcpy(&family, static_cast<const char*>(socket_address) + offsetof(sockaddr, sa_family), sizeof family);
  IpAddress out;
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

}  // namespace corvane::platform
