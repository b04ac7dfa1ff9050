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

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <exception>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "bridge/answers.hpp"
#include "bridge/http.hpp"
#include "bridge/routes.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/socket_owners.hpp"
#include "platform/sockets.hpp"

namespace corvane::bridge {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t file_chunk_bytes = 64 * 1024;
constexpr std::size_t scratch_bytes = 64 * 1024;
constexpr double drain_read_bytes = 16 * 1024;
constexpr int max_quick_in_a_row = 16;

auto with_error(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

enum class Phase {
  reading,    // the request is still arriving (or waits for the body budget): may be evicted
  routing,    // a route works on it; no deadline, a route may wait on downloads
  writing,    // the answer is going out
  lingering,  // answered; what the client still sends is dropped: may be evicted first
};

// One accepted connection, owned by its serving coroutine. The server's sweep closes it when `deadline`
// passes; the coroutine moves the deadline as the connection makes progress.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  Phase phase = Phase::reading;
  Clock::time_point accepted = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();
  bool cut = false;                             // closed by the server (deadline or eviction): nothing more is answered
  bool early = false;                           // answered before the request was read whole
  bool drained = false;                         // the last read took less than it could: nothing more was waiting then
  std::size_t wants = 0;                        // big-body bytes asked for
  std::size_t budget = 0;                       // big-body bytes held
  std::optional<asio::steady_timer> admission;  // while waiting for the body budget
};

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

std::size_t declared_body(const FlowBridgeRequestReader& reader) {
  return std::min(reader.declared_length().value_or(0), FLOW_BRIDGE_MAX_REQUEST_BYTES);
}

// What was read from a connection as it was accepted, before it was handed to the reactor.
struct FirstRead {
  FlowBridgeRequestReader reader;
  std::optional<FlowBridgeRequestReader::Step> step;  // of the bytes read; none when none were there yet
  bool ended = false;                                 // the client had already ended its sending
  bool drained = false;                               // the read took everything there was
  std::optional<std::string> unsent;                  // an answer given at once that did not go out whole
};

}  // namespace

// Everything below runs on the one thread that runs `io`, so the bookkeeping needs no lock.
struct FlowBridgeServer::Impl {
  Impl(SharedFlowBridgeState s, FlowBridgeServerOptions o)
      : state(std::move(s)), options(std::move(o)), acceptor(io), slot_freed(io), sweep_timer(io) {
    FlowBridgeLock lock(*state);
    token = state->config.token;  // never changes after start-up
    // Whatever a request carries ends up in some line; the token never does.
    add_log_secret(token);
  }
  // The context goes first among the members and destroys the connections still open with it; they
  // must then leave the bookkeeping alone.
  ~Impl() { closing = true; }

  // ---- deadlines and eviction ----

  void set_deadline(Connection& c, Clock::time_point when) {
    c.deadline = when;
    if (when < sweep_timer.expiry()) sweep_timer.cancel();  // the sweep re-arms for the earlier time
  }

  void cut(Connection& c) {
    c.cut = true;
    error_code ignored;
    c.socket.cancel(ignored);
    c.socket.shutdown(tcp::socket::shutdown_both, ignored);
    if (c.admission) c.admission->cancel();
  }

  asio::awaitable<void> sweep_loop() {
    while (acceptor.is_open()) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (Connection* c : connections) {
        if (c->cut) continue;
        if (c->deadline <= now) {
          cut(*c);
        } else {
          next = std::min(next, c->deadline);
        }
      }
      sweep_timer.expires_at(next);
      error_code ec;
      co_await sweep_timer.async_wait(with_error(ec));
    }
  }

  // A lingering connection, else the one reading its request the longest once it has been at it for
  // `evict_after`; `next` learns when that one becomes eligible.
  Connection* pick_victim(Clock::time_point now, Clock::time_point& next) const {
    Connection* oldest = nullptr;
    for (Connection* c : connections) {
      if (c->cut) continue;
      if (c->phase == Phase::lingering) return c;
      if (c->phase == Phase::reading && (oldest == nullptr || c->accepted < oldest->accepted)) oldest = c;
    }
    if (oldest == nullptr) return nullptr;
    if (now - oldest->accepted >= options.evict_after) return oldest;
    next = oldest->accepted + options.evict_after;
    return nullptr;
  }

  // ---- the body budget ----

  bool fits(std::size_t wants) const { return in_use == 0 || in_use + wants <= options.big_body_budget; }

  asio::awaitable<void> admit(Connection& c, std::size_t wants) {
    c.wants = wants;
    if (waiters.empty() && fits(wants)) {
      in_use += wants;
      c.budget = wants;
      co_return;
    }
    c.admission.emplace(io, Clock::time_point::max());
    waiters.push_back(&c);
    set_deadline(c, Clock::now() + options.idle_timeout);
    while (c.budget == 0 && !c.cut) {
      error_code ec;
      co_await c.admission->async_wait(with_error(ec));
    }
    if (c.budget == 0) waiters.erase(std::find(waiters.begin(), waiters.end(), &c));
  }

  void release(Connection& c) {
    in_use -= c.budget;
    c.budget = 0;
    while (!waiters.empty() && fits(waiters.front()->wants)) {
      Connection* next = waiters.front();
      waiters.pop_front();
      in_use += next->wants;
      next->budget = next->wants;
      next->admission->cancel();
    }
  }

  // ---- bytes nobody reads ----

  // A body whose answer cannot depend on it, and what a client sends after an early answer, are read
  // only to keep the connection in order. Those reads share one rate, so that a client pouring tens of
  // megabytes in cannot take the I/O thread from the others. Waits until some of the rate is free and
  // answers how much may be read now.
  asio::awaitable<std::size_t> drain_allowance(Connection& c) {
    for (;;) {
      const auto now = Clock::now();
      const double refill = std::chrono::duration<double>(now - drained_at).count() * options.drain_bytes_per_second;
      drain_credit = std::min<double>(drain_credit + refill, static_cast<double>(scratch_bytes));
      drained_at = now;
      // Reads of a fair size: a trickle of tiny ones would cost more than the bytes.
      if (drain_credit >= drain_read_bytes || c.cut) co_return static_cast<std::size_t>(std::max(drain_credit, 1.0));
      asio::steady_timer wait(io, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                      (drain_read_bytes - drain_credit) / options.drain_bytes_per_second)));
      error_code ec;
      co_await wait.async_wait(with_error(ec));
    }
  }

  asio::awaitable<std::size_t> read_unused(Connection& c, std::size_t at_most, error_code& ec) {
    std::size_t allowed = std::min(co_await drain_allowance(c), at_most);
    std::size_t n = co_await c.socket.async_read_some(asio::buffer(scratch.data(), allowed), with_error(ec));
    drain_credit -= static_cast<double>(n);
    co_return n;
  }

  // ---- who is served ----

  // The open routes need no token, so it is the connection's owner that keeps the user's images from
  // other local users: only the user's own processes (and root's) are served. Learned from the kernel
  // once per connection, before a byte of it is read; refused connections are closed unanswered.
  bool serves(int fd, const platform::TcpEndpoint& far_end) {
    // A listener bound to one address is each connection's own end, which then need not be asked for.
    auto owner = listen_end ? owners.owner(far_end, *listen_end) : owners.peer_owner(fd);
    if (owner && platform::is_own_user_or_root(*owner)) return true;
    const auto now = Clock::now();
    // A refused client may come back at once and again: a line now and then tells all there is to tell.
    constexpr auto interval = FLOW_BRIDGE_REFUSAL_LOG_INTERVAL;
    if (!owner) {
      if (!unknown_owner_logged || now - *unknown_owner_logged >= interval) {
        unknown_owner_logged = now;
        logf(FLOW_BRIDGE_UNKNOWN_OWNER_LINE, owner.error().message);
      }
      return false;
    }
    // Only the users refused within the last interval are remembered, so the table stays small.
    std::erase_if(refusals_logged, [&](const auto& entry) { return now - entry.second >= interval; });
    if (refusals_logged.emplace(*owner, now).second) logf(FLOW_BRIDGE_REFUSED_USER_LINE, *owner);
    return false;
  }

  // ---- one connection ----

  // Most requests are whole by the time they are accepted. The ones answered without a route (the
  // preflight, /health) are answered here and closed, without registering the connection at all; true
  // when that happened. Whatever was read otherwise goes on to the connection's coroutine in `first`.
  bool answer_at_once(int fd, FirstRead& first) {
    std::array<char, FLOW_BRIDGE_READ_CHUNK_BYTES> chunk;
    const long n = platform::receive_now(fd, chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) {
      first.ended = true;
      return false;
    }
    first.step = first.reader.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    first.drained = static_cast<std::size_t>(n) < chunk.size();
    if (*first.step != FlowBridgeRequestReader::Step::complete || !first.drained) return false;
    auto head = first.reader.head_request();
    if (!head || !flow_bridge_answer_is_immediate(*head)) return false;
    std::string answer = route_flow_bridge_request(std::move(*head), *state).bytes;
    const long sent = platform::send_now(fd, answer.data(), answer.size());
    if (sent >= 0 && static_cast<std::size_t>(sent) < answer.size()) {
      first.unsent = answer.substr(static_cast<std::size_t>(sent));
      return false;
    }
    platform::close_socket(fd);  // also when the client is already gone
    return true;
  }

  // Reads one request and produces its answer; nullopt when the server cut the connection (no answer).
  asio::awaitable<std::optional<FlowBridgeAnswer>> read_and_route(Connection& c, FirstRead first) {
    FlowBridgeRequestReader reader = std::move(first.reader);
    std::optional<FlowBridgeRequestReader::Step> pending = first.step;
    c.drained = first.drained;
    std::array<char, FLOW_BRIDGE_READ_CHUNK_BYTES> chunk;
    bool keeps_body = true;
    bool decided = false;
    std::optional<Clock::time_point> limit;                  // of the head, then of the body
    if (pending) limit = c.accepted + options.head_timeout;  // counted from the first byte
    while (!first.ended) {
      FlowBridgeRequestReader::Step step;
      if (pending) {
        step = *pending;
        pending.reset();
      } else {
        error_code ec;
        std::size_t n = 0;
        std::string_view got;
        if (keeps_body) {
          n = co_await c.socket.async_read_some(asio::buffer(chunk), with_error(ec));
          c.drained = n < chunk.size();
          got = std::string_view(chunk.data(), n);
        } else {
          // A body nobody reads is only counted: any buffer will do.
          n = co_await read_unused(c, FLOW_BRIDGE_READ_CHUNK_BYTES, ec);
          c.drained = false;  // the allowance, not the socket, may have set the size
          got = std::string_view(scratch.data(), n);
        }
        if (c.cut) co_return std::nullopt;
        if (ec == asio::error::eof) break;
        if (ec) co_return error_answer(STATUS_BAD_REQUEST, ec.message());
        if (!limit) limit = Clock::now() + options.head_timeout;  // counted from the first byte
        step = reader.append(got);
      }
      if (step == FlowBridgeRequestReader::Step::complete) break;
      if (step == FlowBridgeRequestReader::Step::too_large) {
        c.early = true;
        co_return error_answer(STATUS_BAD_REQUEST, FLOW_BRIDGE_TOO_LARGE);
      }
      if (reader.head_ended() && !decided) {
        decided = true;
        // Only a request that shows the token for a route that reads bodies keeps its body, and a big one
        // waits for its share of the budget.
        auto head = reader.head_request();
        keeps_body = head && flow_bridge_route_reads_body(*head) &&
                     flow_bridge_token_matches(presented_flow_bridge_token(*head), token);
        if (!keeps_body) reader.discard_body();
        const std::size_t body = declared_body(reader);
        if (keeps_body && body > options.big_body_bytes) {
          co_await admit(c, body);
          if (c.cut) co_return std::nullopt;
        }
        const auto rate = std::max<std::size_t>(options.body_min_bytes_per_second, 1);
        limit = Clock::now() + options.body_timeout +
                std::chrono::milliseconds(body / rate * 1000 + body % rate * 1000 / rate);
      }
      set_deadline(c, std::min(*limit, Clock::now() + options.idle_timeout));
    }

    auto parsed = reader.take_request();
    if (!parsed) co_return error_answer(STATUS_BAD_REQUEST, parsed.error().message);
    if (flow_bridge_answer_is_immediate(*parsed)) co_return route_flow_bridge_request(std::move(*parsed), *state);
    c.phase = Phase::routing;
    set_deadline(c, Clock::time_point::max());
    auto request = std::make_shared<FlowBridgeRequest>(std::move(*parsed));
    co_return co_await route_off_io(co_await asio::this_coro::executor, std::move(request), state);
  }

  asio::awaitable<void> write_answer(Connection& c, FlowBridgeAnswer& answer) {
    c.phase = Phase::writing;
    set_deadline(c, Clock::now() + options.idle_timeout);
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
      set_deadline(c, Clock::now() + options.idle_timeout);
      co_await asio::async_write(c.socket, asio::buffer(buffer.data(), got), with_error(ec));
      if (ec) co_return;
      left -= got;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, FirstRead first) {
    Connection c(std::move(socket));
    struct Leave {
      Impl& impl;
      Connection& c;
      std::list<Connection*>::iterator entry;
      ~Leave() {
        if (impl.closing) return;
        if (c.budget > 0) impl.release(c);
        impl.connections.erase(entry);
        error_code ignored;
        c.socket.close(ignored);
      }
    } leave{*this, c, connections.insert(connections.end(), &c)};
    set_deadline(c, c.accepted + options.idle_timeout);

    std::optional<FlowBridgeAnswer> answer;
    if (first.unsent) {
      answer = FlowBridgeAnswer{std::move(*first.unsent), nullptr, 0};
      c.drained = true;
    } else {
      answer = co_await read_and_route(c, std::move(first));
    }
    if (c.budget > 0) release(c);  // the route is done with the body
    if (!answer || c.cut) co_return;
    co_await write_answer(c, *answer);
    if (c.cut) co_return;
    // A client answered early is usually still sending (the rest of a refused upload): closing with
    // unread bytes would reset the connection before it reads the answer, so what it sends is drained
    // for a while. A client whose request ended with everything it had sent is closed at once (the
    // close sends the end of the stream after the answer).
    if (!c.early && c.drained) co_return;
    error_code ec;
    c.socket.shutdown(tcp::socket::shutdown_send, ec);
    c.phase = Phase::lingering;
    set_deadline(c, Clock::now() + options.linger_timeout);
    ec = {};
    while (!ec && !c.cut) co_await read_unused(c, scratch_bytes, ec);
  }

  // ---- the listener ----

  asio::awaitable<void> accept_loop() {
    int quick = 0;  // connections in a row, taken without a wait, that left nothing behind
    for (;;) {
      error_code ec;
      // One connection per readiness: taking every waiting one in a burst only delays the first answers.
      // A connection refused or answered at once leaves nothing behind, though, so the next waiting one
      // is taken straight away (a few in a row at most): a crowd of quick requests then costs no wait on
      // the reactor for each.
      if (quick == 0) {
        co_await acceptor.async_wait(tcp::acceptor::wait_read, with_error(ec));
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) {
          logf("[FlowBridge] accept failed: {}", ec.message());
          continue;
        }
      }
      // A connection is waiting: make room for it if every slot is taken.
      while (active >= options.max_connections) {
        auto next = Clock::time_point::max();
        if (Connection* victim = pick_victim(Clock::now(), next)) cut(*victim);
        slot_freed.expires_at(next);  // or earlier, when a connection ends
        co_await slot_freed.async_wait(with_error(ec));
        if (!acceptor.is_open()) co_return;
      }
      platform::TcpEndpoint far_end;
      int fd = platform::accept_connection(acceptor.native_handle(), far_end);
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)) {
        quick = 0;
        continue;
      }
      if (fd >= 0 && !serves(fd, far_end)) {
        platform::close_socket(fd);
        quick = (quick + 1) % max_quick_in_a_row;
        continue;
      }
      FirstRead first;
      if (fd >= 0 && answer_at_once(fd, first)) {
        quick = (quick + 1) % max_quick_in_a_row;
        continue;
      }
      quick = 0;
      tcp::socket socket(io);
      if (fd < 0) {
        ec = error_code(errno, boost::system::system_category());
      } else {
        socket.assign(protocol, fd, ec);
        if (ec) platform::close_socket(fd);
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
      asio::co_spawn(io, serve(std::move(socket), std::move(first)), [this](std::exception_ptr) {
        if (closing) return;
        --active;
        slot_freed.cancel();
      });
    }
  }

  SharedFlowBridgeState state;
  FlowBridgeServerOptions options;
  std::string token;
  bool closing = false;
  std::list<Connection*> connections;
  std::size_t active = 0;
  std::size_t in_use = 0;  // big-body bytes admitted
  std::deque<Connection*> waiters;
  // Where drained and uncounted bytes go; its content is never looked at.
  std::array<char, scratch_bytes> scratch{};
  double drain_credit = scratch_bytes;
  Clock::time_point drained_at = Clock::now();
  platform::SocketOwners owners;
  std::optional<platform::TcpEndpoint> listen_end;                       // when bound to one address, not to all
  std::unordered_map<std::uint32_t, Clock::time_point> refusals_logged;  // by user id
  std::optional<Clock::time_point> unknown_owner_logged;
  // Declared after the bookkeeping, so destroyed before it (see ~Impl).
  asio::io_context io{1};
  tcp::acceptor acceptor;
  tcp protocol = tcp::v4();
  asio::steady_timer slot_freed;
  asio::steady_timer sweep_timer;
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
  if (!ec) acceptor.listen(FLOW_BRIDGE_LISTEN_BACKLOG, ec);
  if (ec) return fail(ec.message());
  if (!address.is_unspecified()) impl->listen_end = platform::own_end(fd);
  return std::unique_ptr<FlowBridgeServer>(new FlowBridgeServer(std::move(impl)));
}

std::uint16_t FlowBridgeServer::port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

std::string FlowBridgeServer::address() const { return fmt::format("{}:{}", impl_->options.host, port()); }

void FlowBridgeServer::run() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  asio::co_spawn(impl_->io, impl_->sweep_loop(), asio::detached);
  impl_->io.run();
}

void FlowBridgeServer::stop() {
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->slot_freed.cancel();
    impl->sweep_timer.cancel();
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
