#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/posix.descriptor.hpp"
#include "platform/socket_owners.hpp"

namespace corvane::platform {
namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// An IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) is the IPv4 address: the kernel keeps
// such a connection among the IPv4 ones, and the socket at its other end may be either kind.
TcpEndpoint plain(TcpEndpoint end) {
  if (end.address.v6 && std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), end.address.bytes.begin())) {
    std::array<std::uint8_t, 16> v4{};
    std::copy_n(end.address.bytes.begin() + 12, 4, v4.begin());
    end.address = IpAddress{false, v4};
  }
  return end;
}

std::size_t address_bytes(const IpAddress& address) { return address.v6 ? 16 : 4; }

bool same(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.address.v6 == b.address.v6 && a.port == b.port &&
         std::equal(a.address.bytes.begin(), a.address.bytes.begin() + address_bytes(a.address),
                    b.address.bytes.begin());
}

// The kernel's record of one end: addresses as four 32-bit words in network order, ports in network order.
TcpEndpoint recorded_end(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
  TcpEndpoint end;
  end.address.v6 = family == AF_INET6;
  std::memcpy(end.address.bytes.data(), address, address_bytes(end.address));
  end.port = ntohs(port);
  return plain(end);
}

void put(const TcpEndpoint& end, __be32 (&address)[4], __be16& port) {
  std::memcpy(address, end.address.bytes.data(), address_bytes(end.address));
  port = htons(end.port);
}

Error system_failure(std::string_view what, int error) {
  return fail(fmt::format("{}: {}", what, std::strerror(error)));
}

}  // namespace

SocketOwners::SocketOwners() : channel_(open_socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG)) {}

SocketOwners::~SocketOwners() { Descriptor{channel_}.reset(); }

Result<std::uint32_t> SocketOwners::owner(const TcpEndpoint& theirs_given, const TcpEndpoint& ours_given) {
  const TcpEndpoint theirs = plain(theirs_given);
  const TcpEndpoint ours = plain(ours_given);
  if (theirs.address.v6 != ours.address.v6) return fail("the two ends are of different address families");
  if (channel_ < 0) {
    channel_ = open_socket(AF_NETLINK, SOCK_DGRAM, NETLINK_SOCK_DIAG);
    if (channel_ < 0) return system_failure("socket diagnostics", errno);
  }

  // One socket, found by its two ends: the far end of our connection is the socket's own end (source),
  // ours its destination. No cookie: the kernel then looks the ends up instead of checking an identity.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = ++sequence_;
  request.body.sdiag_family = theirs.address.v6 ? AF_INET6 : AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  put(theirs, request.body.id.idiag_src, request.body.id.idiag_sport);
  put(ours, request.body.id.idiag_dst, request.body.id.idiag_dport);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(channel_, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    const int error = errno;
    Descriptor{std::exchange(channel_, -1)}.reset();  // a fresh channel for the next lookup
    return system_failure("socket diagnostics", error);
  }

  // The kernel answers while it takes the request, so the answer is waiting by now: the read never blocks.
  // Anything else waiting (an answer left over from a lookup that failed half-way) is passed over.
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_length = sizeof from;
    const long got =
        ::recvfrom(channel_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return fail("the kernel gave no answer about the connection");
      Descriptor{std::exchange(channel_, -1)}.reset();
      return system_failure("socket diagnostics", error);
    }
    if (from.nl_pid != 0) continue;  // only the kernel's word counts
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(got);
    while (at + sizeof(nlmsghdr) <= size) {
      nlmsghdr header;
      std::memcpy(&header, buffer + at, sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) break;
      const char* data = buffer + at + NLMSG_HDRLEN;
      const std::size_t data_size = header.nlmsg_len < NLMSG_HDRLEN ? 0 : header.nlmsg_len - NLMSG_HDRLEN;
      at += NLMSG_ALIGN(header.nlmsg_len);
      if (header.nlmsg_seq != sequence_) continue;
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error;
        if (data_size < sizeof error) return fail("the kernel's answer is cut short");
        std::memcpy(&error, data, sizeof error);
        if (error.error == -ENOENT) return fail("the kernel knows no such connection");
        return system_failure("socket diagnostics", -error.error);
      }
      inet_diag_msg found;
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || data_size < sizeof found) {
        return fail("the kernel's answer is not about a socket");
      }
      std::memcpy(&found, data, sizeof found);
      if (found.idiag_family != AF_INET && found.idiag_family != AF_INET6) {
        return fail("the kernel's answer is not about a socket");
      }
      // Without a connection of these ends the kernel may answer with a listening socket instead.
      if (!same(recorded_end(found.idiag_family, found.id.idiag_src, found.id.idiag_sport), theirs) ||
          !same(recorded_end(found.idiag_family, found.id.idiag_dst, found.id.idiag_dport), ours)) {
        return fail("the kernel's answer is about another socket");
      }
      // A socket its process has closed is either gone into the kernel's short record of a closed
      // connection, which reads as user 0, or kept without a file: neither has an owner to speak of.
      if (found.idiag_inode == 0) return fail("no process holds the socket at the other end any more");
      return found.idiag_uid;
    }
  }
}

Result<std::uint32_t> SocketOwners::peer_owner(int connected_socket) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t ours_length = sizeof ours;
  socklen_t theirs_length = sizeof theirs;
  if (::getsockname(connected_socket, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0) {
    return system_failure("the connection's own address", errno);
  }
  if (::getpeername(connected_socket, reinterpret_cast<sockaddr*>(&theirs), &theirs_length) != 0) {
    return system_failure("the connection's far address", errno);
  }
  auto own = endpoint_of(&ours, ours_length);
  auto far_end = endpoint_of(&theirs, theirs_length);
  if (!own || !far_end) return fail("the connection is not over IP");
  return owner(*far_end, *own);
}

bool is_own_user_or_root(std::uint32_t user) { return user == 0 || user == ::geteuid(); }

}  // namespace corvane::platform
