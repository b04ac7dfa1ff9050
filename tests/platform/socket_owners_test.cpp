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
#include <optional>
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

// A listener on the loopback address of `family` at a free port; fd -1 when the family has no loopback here.
struct Listener {
  explicit Listener(int family = AF_INET) : socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), family(family) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto& in = reinterpret_cast<sockaddr_in6&>(address);
      in.sin6_family = AF_INET6;
      in.sin6_addr = in6addr_loopback;
      length = sizeof in;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    }
    if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket.fd, 8) != 0) {
      ::close(std::exchange(socket.fd, -1));
      return;
    }
    end = own_end(socket.fd).value_or(TcpEndpoint{});
  }
  int connect() const {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    return fd;
  }
  int accept() const { return ::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC); }

  Socket socket;
  int family;
  TcpEndpoint end;
};

std::string describe(const Result<std::uint32_t>& owner) {
  return owner ? "uid " + std::to_string(*owner) : owner.error().message;
}

TEST(SocketOwners, OwnConnectionsGiveTheOwnUser) {
  SocketOwners owners;
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Listener listener(family);
    if (listener.socket.fd < 0) {
      ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
      continue;  // a machine without ::1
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
  test_support::PipedChild client({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "python3", "-c",
                                   "import socket, sys, time\n"
                                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                   "print('connected', flush=True)\n"
                                   "time.sleep(60)\n",
                                   std::to_string(listener.end.port)});
  ASSERT_EQ(client.line(30s).value_or("no client"), "connected");
  Socket accepted(listener.accept());
  SocketOwners owners;
  auto owner = owners.peer_owner(accepted.fd);
  EXPECT_EQ(describe(owner), "uid " + std::to_string(test_support::kNobody));
  EXPECT_FALSE(owner && is_own_user_or_root(*owner));
}

}  // namespace
}  // namespace corvane::platform
