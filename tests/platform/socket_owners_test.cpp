// The owner of a loopback connection's far end as the kernel tells it, over real sockets of this process
// and of a process running as another user.
#include "platform/socket_owners.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "app/other_users.hpp"
#include "support/piped_child.hpp"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

struct Socket {
  explicit Socket(int f = -1) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd;
};

enum class Kind { v4, v6, v4_through_v6 };

// A listener on a loopback address of its kind at a free port; fd -1 when the kind has none here. The
// third kind is an IPv6 socket on 127.0.0.1 (::ffff:127.0.0.1), whose ends the kernel keeps as IPv4 ones.
struct Listener {
  explicit Listener(Kind kind = Kind::v4)
      : socket(::socket(kind == Kind::v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)), kind(kind) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (kind == Kind::v4) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    } else {
      auto& in = reinterpret_cast<sockaddr_in6&>(address);
      in.sin6_family = AF_INET6;
      in.sin6_addr = in6addr_loopback;
      if (kind == Kind::v4_through_v6) ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &in.sin6_addr);
      length = sizeof in;
    }
    if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket.fd, 8) != 0) {
      ::close(std::exchange(socket.fd, -1));
      return;
    }
    end = own_end(socket.fd).value_or(TcpEndpoint{});
  }
  // A client of the listener's family, but an IPv4 one to the third kind: the far end is then of the
  // other family.
  int connect() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (kind == Kind::v4_through_v6) {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in.sin_port = reinterpret_cast<sockaddr_in6&>(address).sin6_port;
      std::memcpy(&address, &in, sizeof in);
      length = sizeof in;
    }
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    return fd;
  }
  int accept() const { return ::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC); }

  Socket socket;
  Kind kind;
  TcpEndpoint end;
};

std::string describe(const Result<std::uint32_t>& owner) {
  return owner ? "uid " + std::to_string(*owner) : owner.error().message;
}

TEST(SocketOwners, OwnConnectionsGiveTheOwnUser) {
  SocketOwners owners;
  for (auto [kind, name] : {std::pair{Kind::v4, "IPv4"}, std::pair{Kind::v6, "IPv6"},
                            std::pair{Kind::v4_through_v6, "IPv4 through IPv6 sockets"}}) {
    SCOPED_TRACE(name);
    Listener listener(kind);
    if (listener.socket.fd < 0) {
      ASSERT_NE(kind, Kind::v4) << "no IPv4 loopback";
      continue;  // a machine without IPv6
    }
    Socket client(listener.connect());
    Socket accepted(listener.accept());
    // Each end's far end is this process's: the client's seen from the server, and the other way round.
    EXPECT_EQ(describe(owners.peer_owner(accepted.fd)), "uid " + std::to_string(::geteuid()));
    EXPECT_EQ(describe(owners.peer_owner(client.fd)), "uid " + std::to_string(::geteuid()));
    EXPECT_EQ(describe(owners.owner(*own_end(client.fd), *own_end(accepted.fd))), "uid " + std::to_string(::geteuid()));
  }
  EXPECT_TRUE(is_own_user_or_root(::geteuid()));
  EXPECT_TRUE(is_own_user_or_root(0));
  EXPECT_FALSE(is_own_user_or_root(::geteuid() == test_support::kNobody ? 1 : test_support::kNobody));
}

TEST(SocketOwners, AnOwnerThatCannotBeLearnedIsAnError) {
  SocketOwners owners;
  Listener listener;
  ASSERT_GE(listener.socket.fd, 0);
  TcpEndpoint unused;
  {
    Listener gone;  // a port nothing uses once it is closed
    unused = gone.end;
  }
  // A client that closed its socket leaves the kernel a record of the connection, owned by nobody (the
  // kernel reads it as user 0).
  Socket closed_client(listener.connect());
  Socket orphaned(listener.accept());
  ::close(std::exchange(closed_client.fd, -1));

  struct Case {
    const char* name;
    Result<std::uint32_t> owner;
    std::string error;
  };
  const Case cases[] = {
      {"no socket has these ends", owners.owner(unused, listener.end), "the kernel knows no such connection"},
      // Asked for a connection whose own end is the listener's, the kernel falls back on the listener.
      {"a listener in place of a connection", owners.owner(listener.end, unused),
       "the kernel's answer is about another socket"},
      {"the far end closed by its process", owners.peer_owner(orphaned.fd),
       "no process holds the socket at the other end any more"},
      {"not a socket", owners.peer_owner(-1), "the connection's own address: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.owner), c.error);
  }
  // The channel to the kernel outlives the failures.
  Socket client(listener.connect());
  Socket accepted(listener.accept());
  EXPECT_EQ(describe(owners.peer_owner(accepted.fd)), "uid " + std::to_string(::geteuid()));
}

TEST(SocketOwners, AnotherUsersConnectionGivesTheirUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a client as another user needs root";
  Listener listener;
  ASSERT_GE(listener.socket.fd, 0);
  const char* const connect_and_wait =
      "import socket, sys, time\n"
      "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
      "print('connected', flush=True)\n"
      "time.sleep(60)\n";
  test_support::PipedChild client(
      test_support::as_other_user({"python3", "-c", connect_and_wait, std::to_string(listener.end.port)}));
  ASSERT_EQ(client.line(30s).value_or("no client"), "connected");
  Socket accepted(listener.accept());
  SocketOwners owners;
  auto owner = owners.peer_owner(accepted.fd);
  EXPECT_EQ(describe(owner), "uid " + std::to_string(test_support::kNobody));
  EXPECT_FALSE(owner && is_own_user_or_root(*owner));
}

}  // namespace
}  // namespace corvane::platform
