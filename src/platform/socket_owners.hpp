// Who holds the other end of a local TCP connection. Anything a client sends can be made up; the kernel's
// record of who opened the socket at the far end cannot, so that record is what tells the user's own
// processes from those of other local users.
#pragma once

#include <cstdint>

#include "core/result.hpp"
#include "platform/sockets.hpp"

namespace corvane::platform {

// Learns the owner of a connection's far end from the kernel (on Linux its socket diagnostics, asked for
// the one socket by the connection's two ends; a Windows backend would read the TCP owner table). Opens
// its channel to the kernel when made and keeps it, so a lookup costs one request (a channel that could
// not be opened is tried again at the next lookup). One thread at a time.
class SocketOwners {
 public:
  SocketOwners();
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;

  // The user id that owns the socket whose own end is `theirs` and whose far end is `ours`. An error says
  // why it cannot be learned: no such socket, a socket no process holds any more (its owner closed it, and
  // the kernel keeps only its address), an answer that is not about exactly these two ends, or the
  // kernel's own failure.
  Result<std::uint32_t> owner(const TcpEndpoint& theirs, const TcpEndpoint& ours);
  // The same for a connected socket of ours: the owner of the socket at its other end.
  Result<std::uint32_t> peer_owner(int connected_socket);

 private:
  int channel_ = -1;
  std::uint32_t sequence_ = 0;
};

// Whether `user` is the program's own user (the effective one) or the system's administrator, whom
// nothing of the user's is kept from anyway.
bool is_own_user_or_root(std::uint32_t user);

}  // namespace corvane::platform
