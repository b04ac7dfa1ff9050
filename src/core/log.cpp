#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the queue between the loggers and the writer thread.
constexpr std::size_t kQueueLines = 4096;
constexpr std::size_t kQueueBytes = 1024 * 1024;
// A writer that has spent this long on one line is taken as stuck: a full queue then drops new lines at
// once instead of making the logging thread wait for room.
constexpr auto kStuckAfter = std::chrono::milliseconds(50);
std::atomic<std::chrono::milliseconds::rep> g_stuck_after{kStuckAfter.count()};

struct SinkSlot {
  std::mutex mutex;
  LogSink sink = nullptr;
  void* context = nullptr;
};

SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

struct Secrets {
  std::mutex mutex;
  std::vector<std::string> values;
};

Secrets& secrets() {
  static Secrets s;
  return s;
}

std::string redacted(std::string_view line) {
  std::string out(line);
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  for (const std::string& secret : s.values) {
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      constexpr std::string_view mark = "[redacted]";
      out.replace(at, secret.size(), mark);
      at += mark.size();
    }
  }
  return out;
}

// Every run of at least kSecretPiece bytes that also stands somewhere in a secret becomes "[redacted]":
// a value that carries a secret with a byte changed, or cut short, shows none of it either.
constexpr std::size_t kSecretPiece = 8;

std::string redact_pieces(std::string_view value, const std::vector<std::string>& secrets) {
  std::vector<bool> hidden(value.size(), false);
  bool any = false;
  for (const std::string& secret : secrets) {
    for (std::size_t i = 0; i + kSecretPiece <= value.size(); ++i) {
      std::size_t longest = 0;
      for (std::size_t j = 0; j + kSecretPiece <= secret.size(); ++j) {
        std::size_t n = 0;
        while (i + n < value.size() && j + n < secret.size() && value[i + n] == secret[j + n]) ++n;
        longest = std::max(longest, n);
      }
      if (longest < kSecretPiece) continue;
      std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(i),
                hidden.begin() + static_cast<std::ptrdiff_t>(i + longest), true);
      any = true;
    }
  }
  if (!any) return std::string(value);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!hidden[i]) {
      out.push_back(value[i]);
    } else if (i == 0 || !hidden[i - 1]) {
      out.append("[redacted]");
    }
  }
  return out;
}

// Ends a word for the address search: white space, control characters and the quotes that surround an
// address in a message. Brackets and quotes inside a word do not end it (see below).
bool ends_word(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// Every web address (either scheme, any letter case, anywhere in a word: after a quote, a bracket or an
// escape too) loses what follows its first "?" or "#" up to the end of the word: a query or a fragment is
// where signatures and tokens travel. The rest of the word goes too, since stopping at a quote or bracket
// would show whatever of the query follows one.
std::string redact_url_parts(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (!url::is_web_url_any_case(rest)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !ends_word(text[end])) ++end;
    const std::size_t mark = text.find_first_of("?#", i);
    if (mark == std::string_view::npos || mark >= end) {
      i = end;
      continue;
    }
    out.append(text.substr(copied, mark - copied));
    out.push_back(text[mark]);
    out.append("[redacted]");
    copied = i = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Who may write to the output, settled without a lock (end_log_writer runs in signal handlers): the
// writer takes it for each line unless the log has ended. The log ends between two lines: at once when
// the writer is idle, otherwise when it is done with the line it is on (kEnding until then).
enum OutputState : int { kIdle, kWriting, kEnding, kEnded };

// The queue and its writer thread. Allocated once and never destroyed, so that the detached writer can
// never outlive it; a forked child gets a fresh one.
struct Writer {
  Writer(LogOutput out, bool stalls, void (*start)()) : output(out), may_stall(stalls), writer_start(start) {}

  bool full() const { return !lines.empty() && (lines.size() >= kQueueLines || bytes >= kQueueBytes); }
  bool stuck(Clock::time_point now) const {
    return busy && now - busy_since > std::chrono::milliseconds(g_stuck_after.load());
  }

  std::mutex mutex;
  std::condition_variable wake;      // lines (or a drop count) to write
  std::condition_variable progress;  // a line was taken or written
  std::deque<std::string> lines;     // each with its "\n"
  std::size_t bytes = 0;
  LogOutput output;
  bool may_stall;
  void (*writer_start)();
  bool running = false;
  bool busy = false;  // the writer is inside `output`
  Clock::time_point busy_since;
  std::uint64_t dropped = 0;
  std::uint64_t reported = 0;
  bool gap_queued = false;                    // an empty entry marks where the dropped lines were
  std::chrono::milliseconds longest_write{};  // the longest one line took since the last gap was reported
  // Beside the lock, for end_log_writer: how many entries were ever queued and written, and who has the
  // output.
  std::atomic<std::uint64_t> queued_count{0};
  std::atomic<std::uint64_t> written_count{0};
  std::atomic<int> output_state{kIdle};
};

std::atomic<Writer*> g_writer{nullptr};

// For a signal handler that would wait for the writer: whether this thread is the writer, or holds its
// lock (and so keeps it from taking the next line until the handler returns).
thread_local bool t_writer_thread = false;
thread_local bool t_holds_writer_lock = false;

struct HoldingWriterLock {
  HoldingWriterLock() { t_holds_writer_lock = true; }
  ~HoldingWriterLock() { t_holds_writer_lock = false; }
  HoldingWriterLock(const HoldingWriterLock&) = delete;
  HoldingWriterLock& operator=(const HoldingWriterLock&) = delete;
};

// Once the log has ended the writer writes nothing more, and waits for the process to end.
[[noreturn]] void stay_silent() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void write_lines(Writer* w) {
  t_writer_thread = true;
  if (w->writer_start != nullptr) w->writer_start();
  std::unique_lock lock(w->mutex);
  for (;;) {
    w->wake.wait(lock, [w] { return !w->lines.empty(); });
    std::string line = std::move(w->lines.front());
    w->lines.pop_front();
    w->bytes -= line.size();
    if (line.empty()) {  // the gap: its count stands where the lines went missing
      // Whatever standard error is (a pipe nobody read, a slow file, a terminal), what is known is how
      // long the output kept one line.
      line = fmt::format("[log] {} lines dropped while standard error was held up ({} ms on one line)\n",
                         w->dropped - w->reported, w->longest_write.count());
      w->reported = w->dropped;
      w->gap_queued = false;
      w->longest_write = {};
    }
    w->busy = true;
    w->busy_since = Clock::now();
    w->progress.notify_all();
    const LogOutput output = w->output;
    lock.unlock();
    int idle = kIdle;
    if (!w->output_state.compare_exchange_strong(idle, kWriting)) stay_silent();
    output(line);
    w->written_count.fetch_add(1);
    int writing = kWriting;
    if (!w->output_state.compare_exchange_strong(writing, kIdle)) {
      // The log ends with this line, or ended while it was held up (and its last line may stand already).
      w->output_state.store(kEnded);
      stay_silent();
    }
    lock.lock();
    w->busy = false;
    w->longest_write =
        std::max(w->longest_write, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w->busy_since));
    w->progress.notify_all();
  }
}

// Under the writer's lock.
void start_writer(Writer* w) {
  if (w->running) return;
  std::thread(write_lines, w).detach();
  w->running = true;
}

void enqueue(Writer* w, std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line);
  entry.push_back('\n');
  // Once the log has ended a line has nowhere to go, and must not wait for room.
  if (w->output_state.load() >= kEnding) return;
  std::unique_lock lock(w->mutex);
  HoldingWriterLock holding;
  start_writer(w);
  // A writer that keeps up makes a burst wait for room; one that is stuck loses the burst instead.
  while (w->full()) {
    if (w->may_stall && w->stuck(Clock::now())) {
      ++w->dropped;
      if (!w->gap_queued) {
        w->lines.emplace_back();  // one entry over the bound, to mark the gap
        w->queued_count.fetch_add(1);
        w->gap_queued = true;
      }
      return;
    }
    t_holds_writer_lock = false;
    w->progress.wait_for(lock, std::chrono::milliseconds(g_stuck_after.load()));
    t_holds_writer_lock = true;
  }
  w->bytes += entry.size();
  w->lines.push_back(std::move(entry));
  w->queued_count.fetch_add(1);
  w->wake.notify_one();
}

void write_directly(std::string_view line) {
  // One buffer, one write: standard error is unbuffered, so the whole line goes out in one write while
  // the stream's lock keeps other threads' lines out of it. A failing standard error has nowhere left
  // to be reported.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  (void)std::fwrite(buffer.data(), 1, buffer.size(), stderr);
}

void deliver(std::string_view line) {
  {
    SinkSlot& slot = sink_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.sink != nullptr) {
      slot.sink(line, slot.context);
      return;
    }
  }
  if (Writer* w = g_writer.load()) {
    enqueue(w, line);
  } else {
    write_directly(line);
  }
}

struct Held {
  int depth = 0;
  std::vector<std::string> lines;
};

Held& held() {
  thread_local Held h;
  return h;
}

}  // namespace

void log_line(std::string_view line) {
  std::string clean = redacted(line);
  Held& h = held();
  if (h.depth > 0) {
    h.lines.push_back(std::move(clean));
    return;
  }
  deliver(clean);
}

void set_log_sink(LogSink sink, void* context) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  slot.sink = sink;
  slot.context = context;
}

void set_log_output(LogOutput output, bool may_stall, void (*writer_start)()) {
  if (Writer* w = g_writer.load()) {
    std::lock_guard lock(w->mutex);
    w->output = output;
    w->may_stall = may_stall;
    w->writer_start = writer_start;
    return;
  }
  g_writer.store(new Writer(output, may_stall, writer_start));
}

void start_log_writer() {
  if (Writer* w = g_writer.load()) {
    std::lock_guard lock(w->mutex);
    start_writer(w);
  }
}

void flush_log(std::chrono::milliseconds limit) {
  Writer* w = g_writer.load();
  if (w == nullptr || w->output_state.load() >= kEnding) return;
  std::unique_lock lock(w->mutex);
  w->progress.wait_for(lock, limit, [w] { return w->lines.empty() && !w->busy && w->dropped == w->reported; });
}

bool end_log_writer(std::chrono::milliseconds limit) {
  Writer* w = g_writer.load();
  if (w == nullptr) return true;
  // Interrupted on the writer's own thread, the writer is either between lines or inside one that was
  // cut short.
  if (t_writer_thread) return w->output_state.exchange(kEnded) != kWriting;
  // What was queued before this call is waited for, unless this thread keeps the writer from taking it;
  // what other threads queue meanwhile may come before the end, never after it.
  const std::uint64_t queued = w->queued_count.load();
  const auto deadline = Clock::now() + limit;
  while (!t_holds_writer_lock && w->written_count.load() < queued && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Between two lines the log ends at once; inside one, with it, unless the writer is stuck on it.
  const auto last_chance = Clock::now() + std::chrono::milliseconds(g_stuck_after.load());
  for (;;) {
    int state = w->output_state.load();
    if (state == kEnded) return true;
    if (state == kIdle && w->output_state.compare_exchange_strong(state, kEnded)) return true;
    if (state == kWriting) w->output_state.compare_exchange_strong(state, kEnding);
    if (Clock::now() >= last_chance) return false;
    if (state == kEnding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool on_log_writer_thread() { return t_writer_thread; }

void set_log_stuck_after(std::chrono::milliseconds limit) { g_stuck_after.store(limit.count()); }

std::uint64_t dropped_log_lines() {
  Writer* w = g_writer.load();
  if (w == nullptr) return 0;
  std::lock_guard lock(w->mutex);
  return w->dropped;
}

// Every lock a line passes through is held across the fork, so the child never inherits one that another
// thread held at that moment.
void log_before_fork() {
  sink_slot().mutex.lock();
  secrets().mutex.lock();
  if (Writer* w = g_writer.load()) w->mutex.lock();
}

void log_after_fork_in_parent() {
  if (Writer* w = g_writer.load()) w->mutex.unlock();
  secrets().mutex.unlock();
  sink_slot().mutex.unlock();
}

void log_after_fork_in_child() {
  // The parent's writer thread does not exist here and its queue holds the parent's lines: the child
  // starts over with a writer of its own (the old one stays locked and unused).
  if (Writer* w = g_writer.load()) g_writer.store(new Writer(w->output, w->may_stall, w->writer_start));
  secrets().mutex.unlock();
  sink_slot().mutex.unlock();
}

void add_log_secret(std::string secret) {
  if (secret.empty()) return;
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  if (std::find(s.values.begin(), s.values.end(), secret) == s.values.end()) s.values.push_back(std::move(secret));
}

std::string log_value(std::string_view value, std::size_t max_bytes) {
  // Only what can be shown is looked at, with room for a secret that the cut would split.
  std::string_view window;
  std::string clean;
  {
    Secrets& s = secrets();
    std::lock_guard lock(s.mutex);
    std::size_t longest = 0;
    for (const std::string& secret : s.values) longest = std::max(longest, secret.size());
    window = value.substr(0, max_bytes + longest);
    clean = redact_pieces(window, s.values);
  }
  clean = redact_url_parts(clean);
  if (window.size() == value.size() && clean.size() <= max_bytes) return text::debug_quote(clean);
  std::size_t cut = std::min(clean.size(), max_bytes);
  while (cut > 0 && cut < clean.size() && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  return text::debug_quote(std::string_view(clean).substr(0, cut)) + fmt::format("…({} bytes)", value.size());
}

std::string log_optional_value(const std::optional<std::string>& value, std::size_t max_bytes) {
  return value ? "Some(" + log_value(*value, max_bytes) + ")" : std::string("None");
}

DeferredLogLines::DeferredLogLines() { ++held().depth; }

DeferredLogLines::~DeferredLogLines() {
  Held& h = held();
  if (--h.depth > 0) return;
  std::vector<std::string> lines = std::move(h.lines);
  h.lines.clear();
  for (const std::string& line : lines) deliver(line);
}

}  // namespace corvane
