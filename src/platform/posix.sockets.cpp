#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockets.hpp"

namespace corvane::platform {

int open_stream_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int accept_connection(int listening_socket) {
  return ::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

void close_socket(int socket) { ::close(socket); }

}  // namespace corvane::platform
