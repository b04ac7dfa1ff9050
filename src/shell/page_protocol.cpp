#include "shell/page_protocol.hpp"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <memory>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "platform/private_files.hpp"
#include "shell/dispatch.hpp"
#include "shell/page_bridge.hpp"

namespace corvane::shell {

namespace {

// The largest whole number a page script can hold exactly.
constexpr std::uint64_t kMaxSafeId = (std::uint64_t{1} << 53) - 1;

class PageEvents final : public EventSink {
 public:
  // Set and read on the event-loop thread only.
  PageEventTarget* target = nullptr;

  std::optional<std::string> emit(std::string_view name, std::string json_payload) override {
    // Only well-formed JSON ever becomes part of a script; it goes in as written, so records keep
    // their field order.
    if (!json::parse(json_payload)) return std::string("the event payload is not JSON");
    runtime::post_to_main([this, name = std::string(name), payload = std::move(json_payload)] {
      if (target != nullptr) target->deliver_event(name, payload);
    });
    return std::nullopt;
  }
};

PageEvents& the_page_events() {
  static PageEvents sink;
  return sink;
}

}  // namespace

EventSink& page_events() { return the_page_events(); }

void set_page_event_target(PageEventTarget* target) { the_page_events().target = target; }

std::optional<PageCall> decode_call(std::string_view message) {
  const auto newline = message.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  // The head is four small members; anything much longer is not one.
  const std::string_view head_text = message.substr(0, newline);
  if (head_text.size() > wire::HEAD_MAX) return std::nullopt;
  auto head = json::parse_generic(std::string(head_text));
  if (!head || head->kind() != json::Node::Kind::object) return std::nullopt;
  // Its members are all scalars: a head nests nothing.
  for (const json::Member& m : head->members()) {
    const auto kind = m.second.kind();
    if (kind == json::Node::Kind::array || kind == json::Node::Kind::object) return std::nullopt;
  }
  const auto k = head->find("k");
  const auto i = head->find("i");
  const auto c = head->find("c");
  const auto b = head->find("b");
  const auto integer_up_to = [](const std::optional<json::Node>& n, std::uint64_t most) {
    return n && n->kind() == json::Node::Kind::integer && !n->negative() && n->uinteger() <= most;
  };
  if (!k || k->kind() != json::Node::Kind::string || !c || c->kind() != json::Node::Kind::string) return std::nullopt;
  if (!integer_up_to(i, kMaxSafeId) || !integer_up_to(b, 1)) return std::nullopt;
  PageCall call;
  call.invoke_key = k->string();
  call.id = i->uinteger();
  call.command = c->string();
  call.bytes = b->uinteger() == 1;
  call.payload = message.substr(newline + 1);
  return call;
}

std::string call_too_large(std::string_view command) { return invalid_arguments(command, wire::CALL_TOO_LARGE); }

namespace {

// `text`, which ends with its bound (" <n> MiB"), for another bound.
std::string with_bound(std::string_view text, std::size_t bound, std::size_t limit) {
  if (limit == bound) return std::string(text);
  text = text.substr(0, text.rfind(' ', text.rfind(' ') - 1) + 1);
  constexpr std::size_t MiB = 1024 * 1024;
  return limit % MiB == 0 ? fmt::format("{}{} MiB", text, limit / MiB) : fmt::format("{}{} bytes", text, limit);
}

}  // namespace

std::string calls_in_flight_too_large(std::string_view command, std::size_t limit) {
  return invalid_arguments(command, with_bound(wire::CALLS_IN_FLIGHT_TOO_LARGE, wire::CALLS_IN_FLIGHT_MAX, limit));
}

std::string answers_in_flight_too_large(std::size_t limit) {
  return with_bound(wire::ANSWERS_IN_FLIGHT_TOO_LARGE, wire::ANSWERS_IN_FLIGHT_MAX, limit);
}

std::string page_error_text(std::string_view text) {
  std::string readable = text::utf8_valid(text) ? std::string(text) : text::lossy_utf8(text);
  if (readable.find('\0') == std::string::npos) return readable;
  std::string out;
  out.reserve(readable.size() + 8);
  for (char c : readable) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// The payload bytes the calls hold, or the bytes their answers hold, whichever page made them. Payloads are
// taken on the event-loop thread only, answers on the threads that answer; both are given back from any.
struct PageCallRouter::InFlight {
  std::atomic<std::size_t> bytes{0};
};

// A count taken, given back when the last holder lets go of it (or earlier, by give_back).
struct PageCallRouter::Held {
  Held(std::shared_ptr<InFlight> c, std::size_t s) : count(std::move(c)), size(s) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { give_back(); }
  void give_back() { count->bytes.fetch_sub(std::exchange(size, 0)); }
  std::shared_ptr<InFlight> count;
  std::size_t size;
};

PageCallRouter::PageCallRouter(const config::AccessAuthority& authority, Catalogue catalogue, AppHandle& app,
                               PageHost& host)
    : authority_(authority),
      catalogue_(catalogue),
      app_(app),
      host_(host),
      in_flight_(std::make_shared<InFlight>()),
      answers_(std::make_shared<InFlight>()) {}

// A call over the bound is refused rather than held back until earlier calls answer: its payload is in the
// program already when it arrives, so a waiting call would hold its bytes all the same, and a page that
// keeps sending would grow the queue without end. Refused at once, the page learns it and may try again.
bool PageCallRouter::hold_payload(PageCall& call) {
  const std::size_t size = call.payload.size();
  const std::shared_ptr<InFlight> count = in_flight_;
  // Only this thread adds, so what it reads can only have shrunk by the time it adds.
  if (size > in_flight_limit_ || count->bytes.load() > in_flight_limit_ - size) return false;
  count->bytes.fetch_add(size);
  // Given back when the command answers, or, should its responder go unused, when that is dropped.
  call.respond = [held = std::make_shared<Held>(count, size), respond = std::move(call.respond)](Reply reply) {
    held->give_back();
    respond(std::move(reply));
  };
  return true;
}

// The answer is in the program already when it comes, as a payload is: one over the bound is let go at
// once rather than held back, and the page learns it and may ask again. An answer counts what it holds in
// memory, so a long one written from a file as the page takes it in costs the bound next to nothing.
void PageCallRouter::hold_answer(PageCall& call) {
  call.respond = [count = answers_, limit = answers_limit_, respond = std::move(call.respond)](Reply reply) {
    const std::size_t size = reply ? reply->held_bytes() : 0;
    if (size > 0) {
      std::size_t held = count->bytes.load();
      do {
        if (size > limit || held > limit - size) {
          reply = fail(answers_in_flight_too_large(limit));
          break;
        }
      } while (!count->bytes.compare_exchange_weak(held, held + size));
      if (reply) reply->held = std::make_shared<const Held>(count, size);
    }
    respond(std::move(reply));
  };
}

void PageCallRouter::handle(PageCall call) {
  const config::CallOrigin origin = config::classify_origin(authority_, call.page_uri);
  const config::AccessDecision decision =
      config::check_call(authority_, call.command, origin, call.window_label, call.webview_label);
  if (decision.route != config::AccessDecision::Route::refused) {
    if (call.payload.size() > kPageCallMax) {
      call.respond(fail(call_too_large(call.command)));
      return;
    }
    if (!hold_payload(call)) {
      call.respond(fail(calls_in_flight_too_large(call.command, in_flight_limit_)));
      return;
    }
    hold_answer(call);
  }
  switch (decision.route) {
    case config::AccessDecision::Route::refused:
      call.respond(fail(decision.refusal));
      return;
    case config::AccessDecision::Route::builtin:
      builtin(decision, call);
      return;
    case config::AccessDecision::Route::own:
      if (!invoke_handler(catalogue_, app_, call)) call.respond(fail(command_not_found(call.command)));
      return;
  }
}

void PageCallRouter::builtin(const config::AccessDecision& decision, PageCall& call) {
  const auto group = builtin_group(decision.group, host_);
  if (!group) return call.respond(fail(fmt::format("plugin {} not found", decision.group)));
  const Builtin* found = nullptr;
  for (const Builtin& b : *group) {
    if (b.entry.name == call.command) found = &b;
  }
  if (found == nullptr) return call.respond(fail(command_not_found(decision.command)));

  CallerPage page{host_, host_.page_number(), {}};
  // Only the child-process plug-in reads scopes.
  if (decision.group == "shell") page.scopes = config::scope_allow_list(authority_, decision.entries, decision.group);

  if (found->on_event_loop) {
    auto payload = decode_payload(found->entry, call.bytes, call.payload);
    if (!payload) return call.respond(std::move(payload).error());
    return call.respond(run_command(found->entry, app_, *payload, &page));
  }
  // A task reads its own payload, so a long one is never parsed on the event-loop thread.
  runtime::spawn([entry = &found->entry, &app = app_, bytes = call.bytes, text = std::string(call.payload),
                  page = std::move(page), respond = std::move(call.respond)]() mutable {
    auto payload = decode_payload(*entry, bytes, std::move(text));
    if (!payload) return respond(std::move(payload).error());
    respond(run_command(*entry, app, *payload, &page));
  });
}

std::string new_invoke_key() { return platform::random_hex(16); }

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

PageProtocol::PageProtocol(Application& app, PageView& view)
    : view_(view), key_(new_invoke_key()), router_(app.access(), app.commands(), app.handle(), *this) {}

bool PageProtocol::receive(std::string_view claimed_origin, std::string_view message, Responder respond) {
  auto call = decode_call(message);
  if (!call) {
    note_dropped("a malformed call was dropped");
    return false;
  }
  if (!same_key(call->invoke_key, key_)) {
    note_dropped("a call with a wrong invoke key was dropped");
    return false;
  }
  // The agent reports its frame's origin; a page that is no longer the committed one (a call sent
  // while a navigation commits) is answered as an unlisted page.
  if (url::parse_origin(claimed_origin) == committed_origin_) call->page_uri = committed_uri_;
  call->respond = std::move(respond);
  router_.handle(std::move(*call));
  return true;
}

void PageProtocol::note_dropped(std::string_view what) {
  constexpr auto window = std::chrono::minutes(1);
  constexpr unsigned lines_per_window = 20;
  const auto now = clock_();
  if (drop_lines_ == 0 || now - drop_window_ >= window) {
    drop_window_ = now;
    drop_lines_ = 0;
  }
  if (drop_lines_ >= lines_per_window) {
    ++drops_unlogged_;
    return;
  }
  ++drop_lines_;
  if (drops_unlogged_ == 0) {
    logf("[page-bridge] {}", what);
  } else {
    logf("[page-bridge] {} ({} more dropped calls were not logged)", what, drops_unlogged_);
    drops_unlogged_ = 0;
  }
}

void PageProtocol::committed(std::string_view uri) {
  committed_uri_ = std::string(uri);
  committed_origin_ = url::parse_origin(committed_uri_);
  {
    // Under the lock, so that a sender waiting for room in an old page's channel cannot miss it.
    std::lock_guard lock(backlog_mutex_);
    page_.fetch_add(1);
  }
  backlog_changed_.notify_all();
  listeners_.clear();
}

void PageProtocol::deliver_event(const std::string& name, const std::string& json_payload) {
  if (!listeners_.contains(name)) return;
  view_.evaluate(fmt::format("window.__corvaneEvent({},{})", json::dump(Json(name)), json_payload));
}

bool PageProtocol::admits_local_files(std::string_view origin_header) const {
  const auto& authority = access();
  if (!config::capability_admits(authority, config::classify_origin(authority, committed_uri_), "main", "main")) {
    return false;
  }
  return origin_header.empty() ||
         config::capability_admits(authority, config::classify_origin(authority, origin_header), "main", "main");
}

void PageProtocol::listen(const std::string& event, std::uint64_t handler) { listeners_[event].insert(handler); }

void PageProtocol::unlisten(const std::string& event, std::uint64_t handler) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  if (it->second.empty()) listeners_.erase(it);
}

// A message counts from here until the page has run its script: it waits in the event loop's queue and
// then in the engine's, and a page that is busy takes nothing. A message that alone is over the bound still
// goes once the channel is empty.
void PageProtocol::send_to_channel(std::uint64_t page, std::uint64_t channel, std::string json) {
  const ChannelKey key{page, channel};
  const std::size_t weight = json.size() + kChannelMessageWeight;
  {
    std::unique_lock lock(backlog_mutex_);
    backlog_changed_.wait(lock, [&] {
      if (page != page_.load()) return true;
      const auto held = backlog_.find(key);
      return held == backlog_.end() || held->second + weight <= kChannelBacklogMax;
    });
    if (page != page_.load()) return;
    backlog_[key] += weight;
  }
  runtime::post_to_main([this, key, weight, json = std::move(json)] {
    if (key.first != page_.load()) return channel_message_taken(key, weight);
    view_.evaluate_then(fmt::format("window.__corvaneChannel({},{})", key.second, json),
                        [this, key, weight] { channel_message_taken(key, weight); });
  });
}

void PageProtocol::channel_message_taken(ChannelKey channel, std::size_t weight) {
  {
    std::lock_guard lock(backlog_mutex_);
    const auto held = backlog_.find(channel);
    if (held == backlog_.end()) return;
    held->second -= weight;
    if (held->second == 0) backlog_.erase(held);
  }
  backlog_changed_.notify_all();
}

}  // namespace corvane::shell
