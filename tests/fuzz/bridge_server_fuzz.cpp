// One connection's bytes through the real listener on 127.0.0.1: sent in pieces whose size the input's
// first byte picks, then the end of sending, and the answer read to the close. The server has a known token
// ("$T" in the input stands for it) and an output folder. Every exchange ends with a whole HTTP/1.1
// answer or a close, within the time the limits allow, and the server keeps serving.
//
// Run it in a network namespace with only loopback up (scripts/fuzz.sh does).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/server.hpp"
#include "core/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane::bridge;

constexpr std::string_view kToken = "flow-00112233445566778899aabbccddeeff";
std::uint16_t g_port = 0;

int connect_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(g_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::unsetenv("DISPLAY");
  corvane::set_log_sink([](std::string_view, void*) {}, nullptr);
  auto state = std::make_shared<FlowBridgeState>();
  state->config.token = std::string(kToken);
  fs::path dir = fs::temp_directory_path() / ("corvane-server-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  state->config.output_dir = dir.string();
  FlowBridgeServerOptions options;
  options.port = 0;
  auto server = FlowBridgeServer::bind(state, options);
  if (!server) std::abort();
  g_port = (*server)->port();
  std::thread([s = std::move(*server)] { s->run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, from one byte up; at most about 64 pieces, so that long inputs
  // do not spend the run on single-byte sends.
  const std::size_t piece = std::max<std::size_t>(1 + data[0] % 64 * 128, size / 64 + 1);
  std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = request.find("$T"); at != std::string::npos; at = request.find("$T", at)) {
    request.replace(at, 2, kToken);
  }
  int fd = connect_loopback();
  for (std::size_t at = 0; at < request.size(); at += piece) {
    std::string_view part = std::string_view(request).substr(at, piece);
    if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;  // answered early and closed
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EAGAIN) std::abort();  // no answer and no close within 30 s
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!answer.empty() && (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.find("\r\n\r\n") == std::string::npos)) {
    std::abort();
  }
  return 0;
}
