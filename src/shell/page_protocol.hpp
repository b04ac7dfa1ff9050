// The page bridge without the toolkit: how a call from the page is decoded, checked and answered, which
// events reach the page, and what a page keeps (listeners, channels) until the next navigation. The
// window backend only glues the web view to it (scripts, the message signal, reply delivery, evaluation).
//
// A call arrives from the bridge agent, which runs in a script world of its own in the top frame only,
// as the frame's origin and one text: a head line {"k":key,"i":id,"c":command,"b":0|1}, "\n", then the
// payload's JSON text. A call whose head is not exactly that, or whose key is not this run's invoke key,
// is dropped: nothing runs and the page gets no answer. The key ties calls to this run's injected page
// API; the page's own scripts can read it (the call travels as a DOM event of the page), so it is not
// what keeps other pages out: the origin check of every call is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "config/access.hpp"
#include "core/url.hpp"
#include "shell/builtins.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_call.hpp"
#include "shell/page_wire.hpp"
#include "shell/shell.hpp"

namespace corvane::shell {

// The most payload a page call may carry. The page API and the agent refuse a larger call before sending
// it; the check here stands behind them.
inline constexpr std::size_t kPageCallMax = wire::CALL_MAX;

// The text that rejects a call over kPageCallMax.
std::string call_too_large(std::string_view command);

// The most payload the pages' calls may hold in the program at once: a call holds its payload's size from
// when the router takes it until its command answers, whether or not the page that made it is still shown.
inline constexpr std::size_t kPageCallsInFlightMax = wire::CALLS_IN_FLIGHT_MAX;

// The text that rejects a call which would take the calls in flight over `limit` bytes.
std::string calls_in_flight_too_large(std::string_view command, std::size_t limit);

// The most the calls' answers may hold in the program at once: an answer holds what it takes in memory
// (its text, or what its source writes from) from when its command answers until the page has taken it in
// (sent whole, or its stream pulled to its end or dropped), whichever page is shown by then.
inline constexpr std::size_t kPageAnswersInFlightMax = wire::ANSWERS_IN_FLIGHT_MAX;

// The text that rejects a call whose answer would take the answers in flight over `limit` bytes.
std::string answers_in_flight_too_large(std::size_t limit);

// The most that messages to one channel may hold while the page has not yet run them: beyond it the sender
// waits, so that a child whose output the page does not keep up with waits on its full pipe instead of
// growing the program. Each message counts its JSON text and kChannelMessageWeight for what carries it.
inline constexpr std::size_t kChannelBacklogMax = 8 * 1024 * 1024;
inline constexpr std::size_t kChannelMessageWeight = 256;

// An error text as the page must get it: whole and readable. The engine takes texts up to their first NUL
// and drops one that is not UTF-8, so a NUL becomes the two characters \0 and invalid bytes U+FFFD.
std::string page_error_text(std::string_view text);

// Every call from the page passes here: the access check, then the shell's built-in command groups or
// the program's own command dispatch.
class PageCallRouter {
 public:
  PageCallRouter(const config::AccessAuthority& authority, Catalogue catalogue, AppHandle& app, PageHost& host);

  // Event-loop thread (the caller has checked the invoke key). Answers exactly once, never throws. A call
  // that is refused, too large or over the bound of calls in flight costs no copy of its payload. A new page
  // shares the bound with the calls of the pages before it until those answer: a page that reloads cannot
  // pile up payloads its earlier documents left running. An answer that would take the answers in flight
  // over their bound is let go at once, and the call rejected.
  void handle(PageCall call);

  // Bounds other than kPageCallsInFlightMax and kPageAnswersInFlightMax (tests).
  void set_calls_in_flight_limit(std::size_t bytes) { in_flight_limit_ = bytes; }
  void set_answers_in_flight_limit(std::size_t bytes) { answers_limit_ = bytes; }

  const config::AccessAuthority& authority() const { return authority_; }

 private:
  struct InFlight;
  struct Held;
  bool hold_payload(PageCall& call);
  void hold_answer(PageCall& call);
  void builtin(const config::AccessDecision& decision, PageCall& call);
  const config::AccessAuthority& authority_;
  Catalogue catalogue_;
  AppHandle& app_;
  PageHost& host_;
  std::shared_ptr<InFlight> in_flight_;
  std::size_t in_flight_limit_ = kPageCallsInFlightMax;
  std::shared_ptr<InFlight> answers_;
  std::size_t answers_limit_ = kPageAnswersInFlightMax;
};

// What the protocol needs of the web view. Event-loop thread only.
class PageView {
 public:
  virtual ~PageView() = default;
  // Runs a script in the bridge agent's world of the current page.
  virtual void evaluate(const std::string& script) = 0;
  // The same, then `then` on the event-loop thread once the page has run the script, or once it never will
  // (the document went, the engine failed it). Called exactly once.
  virtual void evaluate_then(const std::string& script, std::function<void()> then) = 0;
  // Hands an address to the system's default handler.
  virtual Status open_default(const std::string& target) = 0;
  // The window and webview groups' commands.
  virtual std::span<const Builtin> toolkit_group(std::string_view group) = 0;
};

// The head (read by the record reader, as payloads are) and payload of a message, the payload a view into
// it. nullopt for anything that is not a well-formed call: no line break, a head that is not one JSON
// object, a member missing, nested or of another JSON type, an id that is not a whole number 0..2^53-1,
// `b` not 0 or 1.
std::optional<PageCall> decode_call(std::string_view message);

// 128 random bits as 32 lower-case hex characters.
std::string new_invoke_key();
// Compares in constant time for equal lengths.
bool same_key(std::string_view a, std::string_view b);

// The window backend registers its protocol as the target of page_events() (set_page_event_target).
class PageProtocol final : public PageHost, public PageEventTarget {
 public:
  // Event-loop thread.
  PageProtocol(Application& app, PageView& view);
  PageProtocol(const PageProtocol&) = delete;
  PageProtocol& operator=(const PageProtocol&) = delete;

  const std::string& invoke_key() const { return key_; }
  const config::AccessAuthority& access() const { return router_.authority(); }
  PageView& view() { return view_; }

  // Event-loop thread. One message of the page agent. True when the call was taken: `respond` is then
  // used exactly once, from any thread. False when it was dropped: `respond` is never used.
  bool receive(std::string_view claimed_origin, std::string_view message, Responder respond);

  // Event-loop thread. The main frame committed a navigation to `uri`: the new page starts without
  // listeners, and messages for the old page's channels are dropped.
  void committed(std::string_view uri);

  // Event-loop thread. Delivers an event to the page when it listens to its name.
  void deliver_event(const std::string& name, const std::string& json_payload) override;

  // Whether the local-file protocol may answer the current page, asking with this Origin header
  // (empty when the request carries none).
  bool admits_local_files(std::string_view origin_header) const;

  // PageHost
  void listen(const std::string& event, std::uint64_t handler) override;
  void unlisten(const std::string& event, std::uint64_t handler) override;
  std::span<const Builtin> toolkit_group(std::string_view group) override { return view_.toolkit_group(group); }
  Status open_default(const std::string& target) override { return view_.open_default(target); }
  // Waits while the channel's messages the page has not yet run hold kChannelBacklogMax or more (not after
  // the page is gone).
  void send_to_channel(std::uint64_t page, std::uint64_t channel, std::string json) override;
  std::uint64_t page_number() const override { return page_.load(); }

  // The clock that paces the lines about dropped calls (tests step it).
  using Clock = std::chrono::steady_clock::time_point (*)();
  void set_clock(Clock clock) { clock_ = clock; }
  // Bounds of calls and answers in flight other than kPageCallsInFlightMax and kPageAnswersInFlightMax
  // (tests).
  void set_calls_in_flight_limit(std::size_t bytes) { router_.set_calls_in_flight_limit(bytes); }
  void set_answers_in_flight_limit(std::size_t bytes) { router_.set_answers_in_flight_limit(bytes); }

 private:
  PageView& view_;
  std::string key_;
  PageCallRouter router_;
  void note_dropped(std::string_view what);

  std::string committed_uri_;
  std::optional<url::Origin> committed_origin_;
  std::atomic<std::uint64_t> page_{0};
  // Lines about dropped calls: a page can send any number, so only a few a minute are written.
  std::chrono::steady_clock::time_point drop_window_{};
  unsigned drop_lines_ = 0;
  std::uint64_t drops_unlogged_ = 0;
  Clock clock_ = &std::chrono::steady_clock::now;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;

  // What the messages of each channel (by page and channel number) hold until the page has run them.
  using ChannelKey = std::pair<std::uint64_t, std::uint64_t>;
  void channel_message_taken(ChannelKey channel, std::size_t weight);
  std::mutex backlog_mutex_;
  std::condition_variable backlog_changed_;
  std::map<ChannelKey, std::size_t> backlog_;
};

}  // namespace corvane::shell
