#include "shell/answer_stream.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/runtime.hpp"
#include "platform/private_files.hpp"
#include "shell/page_wire.hpp"

namespace corvane::shell {

namespace {

// Answers are written by our own JSON writer from values read with a depth limit of 128; a text nested
// deeper than this is not one of them.
constexpr std::size_t kMaxDepth = 1024;
// Pieces cut ahead of the page's pulls, per stream: enough to keep the page busy while the next are cut.
constexpr std::size_t kCutAhead = 3;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_delimiter(char c) { return c == ',' || c == ']' || c == '}' || c == ':' || is_space(c); }

Error not_json() { return fail("the answer could not be sent: its text is not JSON"); }

// A piece that ends its stream with the error text that rejects the call.
std::string failed_piece(std::string_view text) {
  std::string piece;
  piece.reserve(text.size() + 1);
  piece += wire::PIECE_FAILED;
  piece += text;
  return piece;
}

}  // namespace

bool is_streamed(const Answer& answer) { return answer.source != nullptr || answer.text.size() > kWholeAnswerMax; }

AnswerPieces::AnswerPieces(Answer answer) : buf_(std::move(answer.text)), source_(std::move(answer.source)) {}

// The buffer holds `want` bytes from pos_ on, or everything the source had left.
Status AnswerPieces::fill(std::size_t want) {
  while (source_ && buf_.size() - pos_ < want) {
    // The text read so far is dropped once half the buffer is behind us: the copy stays linear.
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    auto more = source_->next(buf_);
    if (!more) return std::move(more).error();
    if (!*more) source_.reset();
  }
  return {};
}

std::size_t AnswerPieces::skip_space(std::size_t from) const {
  while (from < buf_.size() && is_space(buf_[from])) ++from;
  return from;
}

// Where the value starting at `from` ends, when it ends within `budget` bytes of the buffer; nullopt when
// it is longer (or its text is cut short).
std::optional<std::size_t> AnswerPieces::value_end(std::size_t from, std::size_t budget) const {
  const std::size_t limit = budget >= buf_.size() - from ? buf_.size() : from + budget;
  std::size_t depth = 0;
  std::size_t i = from;
  while (i < limit) {
    const char c = buf_[i];
    if (c == '"') {
      for (++i;;) {
        if (i >= limit) return std::nullopt;
        const char d = buf_[i];
        i += d == '\\' ? 2 : 1;
        if (d == '"') break;
      }
      if (i > limit) return std::nullopt;
      if (depth == 0) return i;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      ++i;
      if (--depth == 0) return i;
    } else if (depth == 0) {
      // A number or literal ends at a delimiter, or where the whole text ends.
      while (i < limit && !is_delimiter(buf_[i])) ++i;
      if (i < limit || (i == buf_.size() && !source_)) return i == from ? std::nullopt : std::optional(i);
      return std::nullopt;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The end of the value at pos_ + `offset`, however long (for keys and scalars, which are short in
// practice). Filling may move the text to the front of the buffer, so the answer is an index after it.
Result<std::size_t> AnswerPieces::whole_end(std::size_t offset) {
  for (std::size_t want = kBatchMax;; want *= 2) {
    if (auto filled = fill(offset + want); !filled) return std::move(filled).error();
    const std::size_t from = pos_ + offset;
    if (auto end = value_end(from, want)) return *end;
    if (buf_.size() - from < want) return not_json();
  }
}

void AnswerPieces::reuse(std::string text) {
  if (spare_.size() >= kCutAhead) return;
  text.clear();
  spare_.push_back(std::move(text));
}

AnswerPieces::Piece AnswerPieces::piece(char instruction, std::size_t from, std::size_t to, bool wrap) {
  Piece out;
  if (!spare_.empty()) {
    out.text = std::move(spare_.back());
    spare_.pop_back();
  }
  out.text.reserve(to - from + 4);
  out.text += wire::PIECE_MORE;
  out.text += instruction;
  if (wrap) out.text += instruction == wire::ARRAY_BATCH ? '[' : '{';
  out.text.append(buf_, from, to - from);
  if (wrap) out.text += instruction == wire::ARRAY_BATCH ? ']' : '}';
  out.last = at_end();
  if (out.last) {
    out.text[0] = wire::PIECE_LAST;
    done_ = true;
  }
  return out;
}

Result<AnswerPieces::Piece> AnswerPieces::next() {
  if (done_) return fail("the answer was sent whole already");
  if (in_string_) return string_piece();
  if (auto filled = fill(kBatchMax + 2); !filled) return std::move(filled).error();
  pos_ = skip_space(pos_);
  if (pos_ >= buf_.size()) return not_json();
  if (stack_.empty()) {
    if (auto end = value_end(pos_, kBatchMax)) {
      const std::size_t from = pos_;
      pos_ = *end;
      return piece(wire::VALUE, from, *end);
    }
    return open_large();
  }
  if (value_next_) {
    value_next_ = false;
    return open_large();
  }
  const char c = buf_[pos_];
  if (c == ']' || c == '}') {
    if ((c == ']') != (stack_.back() == Frame::array)) return not_json();
    ++pos_;
    stack_.pop_back();
    return piece(wire::CLOSE, pos_, pos_);
  }
  if (c == ',') pos_ = skip_space(pos_ + 1);
  return batch(stack_.back() == Frame::object);
}

// As many whole elements (or members) as fit in one piece, cut from the text as they are.
Result<AnswerPieces::Piece> AnswerPieces::batch(bool members) {
  const std::size_t start = pos_;
  const std::size_t limit = start + kBatchMax;
  std::size_t end = start;
  for (std::size_t i = start; i < limit;) {
    std::size_t value = i;
    if (members) {
      const auto key = value_end(i, limit - i);
      if (!key || buf_[i] != '"') break;
      value = skip_space(*key);
      if (value >= buf_.size() || buf_[value] != ':') return not_json();
      value = skip_space(value + 1);
      if (value >= limit) break;
    }
    const auto value_stop = value_end(value, limit - value);
    if (!value_stop) break;
    end = *value_stop;
    const std::size_t after = skip_space(end);
    if (after >= buf_.size() || buf_[after] != ',') break;
    i = skip_space(after + 1);
  }
  if (end > start) {
    pos_ = end;
    return piece(members ? wire::MEMBER_BATCH : wire::ARRAY_BATCH, start, end, true);
  }
  if (!members) return open_large();
  // The first member alone is too long: its key goes out, then its value is opened.
  if (buf_[start] != '"') return not_json();
  auto key = whole_end(0);
  if (!key) return std::move(key).error();
  const std::size_t key_from = pos_;
  const std::size_t key_to = *key;
  std::size_t value = skip_space(key_to);
  if (value >= buf_.size() || buf_[value] != ':') return not_json();
  value = skip_space(value + 1);
  Piece out = piece(wire::KEY, key_from, key_to);
  pos_ = value;
  value_next_ = true;
  return out;
}

// A value too long for one piece: an array or object is opened, a string goes in fragments.
Result<AnswerPieces::Piece> AnswerPieces::open_large() {
  if (pos_ >= buf_.size()) return not_json();
  const char c = buf_[pos_];
  if (c == '[' || c == '{') {
    if (stack_.size() >= kMaxDepth) return not_json();
    stack_.push_back(c == '[' ? Frame::array : Frame::object);
    ++pos_;
    return piece(c == '[' ? wire::OPEN_ARRAY : wire::OPEN_OBJECT, pos_, pos_);
  }
  if (c == '"') {
    ++pos_;
    in_string_ = true;
    return string_piece();
  }
  auto end = whole_end(0);
  if (!end) return std::move(end).error();
  const std::size_t from = pos_;
  pos_ = *end;
  return piece(wire::VALUE, from, *end);
}

// The next fragment of a long string, cut between characters and escapes.
Result<AnswerPieces::Piece> AnswerPieces::string_piece() {
  if (auto filled = fill(kFragmentMax + 8); !filled) return std::move(filled).error();
  const std::size_t limit = std::min(buf_.size(), pos_ + kFragmentMax);
  std::size_t i = pos_;
  // Long strings (base64 above all) hold no escapes: the closing quote is found at memory speed, and the
  // cut only has to fall between characters.
  const char* start = buf_.data() + pos_;
  if (std::memchr(start, '\\', limit - pos_) == nullptr) {
    const auto* quote = static_cast<const char*>(std::memchr(start, '"', limit - pos_));
    if (quote != nullptr) {
      i = static_cast<std::size_t>(quote - buf_.data());
    } else {
      i = limit;
      while (i > pos_ && i < buf_.size() && (static_cast<unsigned char>(buf_[i]) & 0xC0) == 0x80) --i;
    }
  }
  while (i < limit) {
    const auto c = static_cast<unsigned char>(buf_[i]);
    if (c == '"') break;
    std::size_t n = 1;
    if (c == '\\') {
      n = i + 1 < buf_.size() && buf_[i + 1] == 'u' ? 6 : 2;
    } else if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    if (i + n > limit) break;
    i += n;
  }
  const bool closing = i < buf_.size() && buf_[i] == '"';
  if (!closing && (i == pos_ || i >= buf_.size())) return not_json();
  const std::size_t from = pos_;
  pos_ = closing ? i + 1 : i;
  if (closing) in_string_ = false;
  return piece(closing ? wire::LAST_FRAGMENT : wire::FRAGMENT, from, i);
}

// ---------------------------------------------------------------------------------------------------

struct AnswerStreams::State {
  struct Stream {
    std::shared_ptr<AnswerPieces> pieces;
    std::uint64_t page = 0;
    std::deque<std::uint64_t> pulls;  // waiting for a piece, in the order they came
    std::deque<std::string> ready;    // cut, not sent yet
    std::vector<std::string> sent;    // texts the page has had, whose memory the next cut writes into
    bool cutting = false;
    bool cut_all = false;  // the last piece (or the failure) is among `ready`
    std::chrono::steady_clock::time_point touched;
  };

  State(Send s, std::chrono::milliseconds q) : send(std::move(s)), quiet(q) {}

  void pump(std::string name);
  void cut(const std::string& name, Stream& stream);
  void arm_sweep(std::chrono::steady_clock::time_point when);
  void sweep();

  Send send;
  const std::chrono::milliseconds quiet;
  std::unordered_map<std::string, Stream> streams;
  bool sweep_armed = false;
  std::weak_ptr<State> self;
};

// One timer for the whole table, set for the earliest moment a stream can fall quiet. A pull only moves
// its stream's moment later, so it never needs an earlier timer.
void AnswerStreams::State::arm_sweep(std::chrono::steady_clock::time_point when) {
  if (sweep_armed) return;
  sweep_armed = true;
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  runtime::post_to_main_after(std::max(delay, std::chrono::milliseconds(1)), [weak = self] {
    if (auto state = weak.lock()) {
      state->sweep_armed = false;
      state->sweep();
    }
  });
}

void AnswerStreams::State::sweep() {
  const auto now = std::chrono::steady_clock::now();
  // A stream with a pull waiting is being read: its piece is on the way, and the page waits for it.
  std::erase_if(streams, [&](const auto& entry) {
    return entry.second.pulls.empty() && now - entry.second.touched >= quiet;
  });
  if (streams.empty()) return;
  auto next = now + quiet;
  for (const auto& [name, stream] : streams) {
    if (stream.pulls.empty()) next = std::min(next, stream.touched + quiet);
  }
  arm_sweep(next);
}

void AnswerStreams::State::pump(std::string name) {
  auto it = streams.find(name);
  if (it == streams.end()) return;
  Stream& stream = it->second;
  while (!stream.pulls.empty() && !stream.ready.empty()) {
    const std::uint64_t pull = stream.pulls.front();
    stream.pulls.pop_front();
    std::string text = std::move(stream.ready.front());
    stream.ready.pop_front();
    const bool final = stream.cut_all && stream.ready.empty();
    if (final) {
      // Served once: the name is gone before the last piece leaves.
      std::deque<std::uint64_t> stale = std::move(stream.pulls);
      streams.erase(it);
      send(pull, std::move(text));
      for (std::uint64_t extra : stale) send(extra, failed_piece("the answer was sent whole already"));
      return;
    }
    send(pull, text);
    if (stream.sent.size() < kCutAhead) stream.sent.push_back(std::move(text));
  }
  if (!stream.cutting && !stream.cut_all && stream.ready.size() < kCutAhead) cut(name, stream);
}

void AnswerStreams::State::cut(const std::string& name, Stream& stream) {
  stream.cutting = true;
  // Every hop between threads costs a wake-up, which a loaded machine makes long: one task cuts what the
  // stream lacks in one go, and the pieces come back together.
  const std::size_t wanted = std::min<std::size_t>(kCutAhead + stream.pulls.size() - stream.ready.size(), kCutAhead);
  runtime::spawn([weak = self, name, pieces = stream.pieces, wanted, sent = std::exchange(stream.sent, {})]() mutable {
    for (std::string& text : sent) pieces->reuse(std::move(text));
    std::vector<std::string> cut;
    bool last = false;
    while (cut.size() < wanted && !last) {
      std::string text;
      try {
        auto got = pieces->next();
        if (got) {
          text = std::move(got->text);
          last = got->last;
        } else {
          text = failed_piece(got.error().message);
          last = true;
        }
      } catch (...) {
        text = failed_piece(runtime::describe_failure(std::current_exception()));
        last = true;
      }
      cut.push_back(std::move(text));
    }
    runtime::post_to_main([weak, name, cut = std::move(cut), last]() mutable {
      auto state = weak.lock();
      if (!state) return;
      auto it = state->streams.find(name);
      if (it == state->streams.end()) return;  // dropped meanwhile: the pieces go nowhere
      it->second.cutting = false;
      it->second.cut_all = last;
      for (std::string& text : cut) it->second.ready.push_back(std::move(text));
      state->pump(name);
    });
  });
}

AnswerStreams::AnswerStreams(Send send, std::chrono::milliseconds quiet)
    : state_(std::make_shared<State>(std::move(send), quiet)) {
  state_->self = state_;
}

AnswerStreams::~AnswerStreams() = default;

std::string AnswerStreams::open(Answer answer, std::uint64_t page) {
  const auto now = std::chrono::steady_clock::now();
  std::string name = platform::random_hex(16);
  State::Stream& stream = state_->streams[name];
  stream.pieces = std::make_shared<AnswerPieces>(std::move(answer));
  stream.page = page;
  stream.touched = now;
  state_->arm_sweep(now + state_->quiet);
  state_->pump(name);
  return name;
}

void AnswerStreams::pull(std::string_view name, std::uint64_t page, std::uint64_t pull) {
  auto it = state_->streams.find(std::string(name));
  if (it == state_->streams.end() || it->second.page != page) {
    state_->send(pull, failed_piece("the answer is no longer available"));
    return;
  }
  it->second.touched = std::chrono::steady_clock::now();
  it->second.pulls.push_back(pull);
  state_->pump(it->first);
}

void AnswerStreams::page_changed(std::uint64_t page) {
  std::erase_if(state_->streams, [&](const auto& entry) { return entry.second.page != page; });
}

std::size_t AnswerStreams::open_streams() const { return state_->streams.size(); }

}  // namespace corvane::shell
