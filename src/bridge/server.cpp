#include "bridge/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <exception>
#include <utility>

#include "bridge/http.hpp"
#include "bridge/routes.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/sockets.hpp"

namespace corvane::bridge {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int listen_backlog = 128;
constexpr std::size_t file_chunk_bytes = 64 * 1024;

auto with_error(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// One accepted connection. A watchdog closes the socket when `deadline` passes; the serving coroutine
// moves the deadline as the connection makes progress.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}

  void set_deadline(Clock::time_point when) {
    deadline = when;
    if (when < watchdog.expiry()) watchdog.cancel();  // re-armed earlier by the watchdog loop
  }
  void extend(std::chrono::milliseconds idle) { set_deadline(Clock::now() + idle); }

  tcp::socket socket;
  asio::steady_timer watchdog;
  Clock::time_point deadline = Clock::time_point::max();
  bool timed_out = false;
  bool finished = false;
};

asio::awaitable<void> watch(std::shared_ptr<Connection> c) {
  while (!c->finished) {
    if (c->deadline <= Clock::now()) {
      c->timed_out = true;
      error_code ignored;
      c->socket.cancel(ignored);
      c->socket.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    c->watchdog.expires_at(c->deadline);
    error_code ec;
    co_await c->watchdog.async_wait(with_error(ec));
  }
}

// Runs a route on the runtime's pool; the awaiting coroutine resumes on `executor` with the answer.
// Only shared handles cross into the initiation: the request stays where it was made.
auto route_off_io(asio::any_io_executor executor, std::shared_ptr<FlowBridgeRequest> request,
                  SharedFlowBridgeState state) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(FlowBridgeAnswer)>(
      [executor, request, state](auto handler) {
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        runtime::spawn([executor, shared_handler, request, state] {
          FlowBridgeAnswer answer;
          try {
            answer = route_flow_bridge_request(std::move(*request), *state);
          } catch (...) {
            answer = error_answer(STATUS_INTERNAL_ERROR, runtime::describe_failure(std::current_exception()));
          }
          asio::post(executor, [shared_handler, answer = std::make_shared<FlowBridgeAnswer>(std::move(answer))] {
            (*shared_handler)(std::move(*answer));
          });
        });
      },
      asio::use_awaitable);
}

// Reads one request and produces its answer; nullopt when the connection timed out (no answer).
asio::awaitable<std::optional<FlowBridgeAnswer>> read_and_route(Connection& c, const SharedFlowBridgeState& state,
                                                                const FlowBridgeServerOptions& options) {
  FlowBridgeRequestReader reader;
  std::array<char, FLOW_BRIDGE_READ_CHUNK_BYTES> chunk;
  for (;;) {
    error_code ec;
    std::size_t n = co_await c.socket.async_read_some(asio::buffer(chunk), with_error(ec));
    if (c.timed_out) co_return std::nullopt;
    if (ec == asio::error::eof) break;
    if (ec) co_return error_answer(STATUS_BAD_REQUEST, ec.message());
    c.extend(options.idle_timeout);
    auto step = reader.append(std::string_view(chunk.data(), n));
    if (step == FlowBridgeRequestReader::Step::complete) break;
    if (step == FlowBridgeRequestReader::Step::too_large) co_return error_answer(STATUS_BAD_REQUEST, "Request too large");
  }

  auto parsed = parse_flow_bridge_request(reader.received());
  if (!parsed) co_return error_answer(STATUS_BAD_REQUEST, parsed.error().message);
  if (flow_bridge_answer_is_immediate(*parsed)) co_return route_flow_bridge_request(std::move(*parsed), *state);
  c.set_deadline(Clock::time_point::max());  // a route may wait on downloads; only the socket is timed
  auto request = std::make_shared<FlowBridgeRequest>(std::move(*parsed));
  co_return co_await route_off_io(co_await asio::this_coro::executor, std::move(request), state);
}

asio::awaitable<void> write_answer(Connection& c, FlowBridgeAnswer& answer, const FlowBridgeServerOptions& options) {
  c.extend(options.idle_timeout);
  error_code ec;
  co_await asio::async_write(c.socket, asio::buffer(answer.bytes), with_error(ec));
  if (ec || !answer.file) co_return;
  std::vector<char> buffer(file_chunk_bytes);
  std::uint64_t left = answer.file_length;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    answer.file->read(buffer.data(), static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(answer.file->gcount());
    if (got == 0) co_return;  // the file shrank: the client sees a short body and the close
    c.extend(options.idle_timeout);
    co_await asio::async_write(c.socket, asio::buffer(buffer.data(), got), with_error(ec));
    if (ec) co_return;
    left -= got;
  }
}

asio::awaitable<void> serve_flow_bridge_connection(tcp::socket socket, SharedFlowBridgeState state,
                                                   FlowBridgeServerOptions options) {
  auto c = std::make_shared<Connection>(std::move(socket));
  c->extend(options.idle_timeout);
  asio::co_spawn(c->socket.get_executor(), watch(c), asio::detached);

  auto answer = co_await read_and_route(*c, state, options);
  if (answer && !c->timed_out) {
    co_await write_answer(*c, *answer, options);
    error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    // Drain what the client still sends (the rest of a refused upload) so that closing with unread
    // bytes does not reset the connection before the client has read the answer.
    c->set_deadline(std::min(c->deadline, Clock::now() + options.linger_timeout));
    std::array<char, FLOW_BRIDGE_READ_CHUNK_BYTES> sink;
    while (!ec && !c->timed_out) co_await c->socket.async_read_some(asio::buffer(sink), with_error(ec));
  }
  c->finished = true;
  c->watchdog.cancel();
  error_code ignored;
  c->socket.close(ignored);
}

}  // namespace

struct FlowBridgeServer::Impl {
  Impl(SharedFlowBridgeState s, FlowBridgeServerOptions o)
      : state(std::move(s)), options(std::move(o)), acceptor(io), slot_freed(io) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      if (active >= options.max_connections) {
        slot_freed.expires_at(Clock::time_point::max());
        error_code ec;
        co_await slot_freed.async_wait(with_error(ec));
        if (!acceptor.is_open()) co_return;
        continue;
      }
      error_code ec;
      co_await acceptor.async_wait(tcp::acceptor::wait_read, with_error(ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      tcp::socket socket(io);
      if (!ec) {
        int fd = platform::accept_connection(acceptor.native_handle());
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)) continue;
        if (fd < 0) {
          ec = error_code(errno, boost::system::system_category());
        } else {
          socket.assign(protocol, fd, ec);
          if (ec) platform::close_socket(fd);
        }
      }
      if (ec) {
        logf("[FlowBridge] accept failed: {}", ec.message());
        if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
          // Out of descriptors: accepting again at once would only spin and flood the log.
          asio::steady_timer pause(io, std::chrono::milliseconds(50));
          co_await pause.async_wait(with_error(ec));
        }
        continue;
      }
      ++active;
      asio::co_spawn(io, serve_flow_bridge_connection(std::move(socket), state, options),
                     [this](std::exception_ptr) {
                       --active;
                       slot_freed.cancel();
                     });
    }
  }

  SharedFlowBridgeState state;
  FlowBridgeServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  tcp protocol = tcp::v4();
  asio::steady_timer slot_freed;
  std::size_t active = 0;
};

FlowBridgeServer::FlowBridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FlowBridgeServer::~FlowBridgeServer() = default;

Result<std::unique_ptr<FlowBridgeServer>> FlowBridgeServer::bind(SharedFlowBridgeState state,
                                                                 FlowBridgeServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(state), std::move(options));
  error_code ec;
  auto address = asio::ip::make_address(impl->options.host, ec);
  if (ec) return fail(ec.message());
  tcp::endpoint endpoint(address, impl->options.port);
  auto& acceptor = impl->acceptor;
  // Opened close-on-exec here rather than by the acceptor, so the socket never leaks into a process
  // started before it could be marked.
  int fd = platform::open_stream_socket(endpoint.protocol().family());
  if (fd < 0) return fail(error_code(errno, boost::system::system_category()).message());
  impl->protocol = endpoint.protocol();
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) platform::close_socket(fd);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(listen_backlog, ec);
  if (ec) return fail(ec.message());
  return std::unique_ptr<FlowBridgeServer>(new FlowBridgeServer(std::move(impl)));
}

std::uint16_t FlowBridgeServer::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::string FlowBridgeServer::address() const { return fmt::format("{}:{}", impl_->options.host, port()); }

void FlowBridgeServer::run() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->io.run();
}

void FlowBridgeServer::stop() {
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->slot_freed.cancel();
    impl->io.stop();
  });
}

void run_flow_bridge_server(SharedFlowBridgeState state) { run_flow_bridge_server(std::move(state), {}); }

void run_flow_bridge_server(SharedFlowBridgeState state, FlowBridgeServerOptions options) {
  std::string requested = fmt::format("{}:{}", options.host, options.port);
  auto server = FlowBridgeServer::bind(std::move(state), std::move(options));
  if (!server) {
    logf("[FlowBridge] Failed to bind {}: {}", requested, server.error().message);
    return;
  }
  logf("[FlowBridge] Listening on http://{}", (*server)->address());
  (*server)->run();
}

}  // namespace corvane::bridge
