// Stream sockets that no spawned process inherits. The web view's helper processes are started by the
// toolkit, not by our child-process service, so only sockets created close-on-exec stay ours alone.
#pragma once

namespace corvane::platform {

// A new stream socket of the address family, close-on-exec and non-blocking; -1 with errno set.
int open_stream_socket(int family);
// Accepts one waiting connection, close-on-exec and non-blocking; -1 with errno set (EAGAIN when
// none is waiting).
int accept_connection(int listening_socket);
void close_socket(int socket);

}  // namespace corvane::platform
