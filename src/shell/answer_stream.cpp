#include "shell/answer_stream.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/runtime.hpp"
#include "platform/private_files.hpp"
#include "shell/page_wire.hpp"

namespace corvane::shell {

namespace {

// Pieces cut ahead of the page's pulls, per stream: enough to keep the page busy while the next are cut.
constexpr std::size_t kCutAhead = 3;

Error not_json() { return fail("the answer could not be sent: its text is not JSON"); }

char instruction(json::TextCutter::Cut cut) {
  using Cut = json::TextCutter::Cut;
  switch (cut) {
    case Cut::value:
      return wire::VALUE;
    case Cut::array_batch:
      return wire::ARRAY_BATCH;
    case Cut::member_batch:
      return wire::MEMBER_BATCH;
    case Cut::key:
      return wire::KEY;
    case Cut::open_array:
      return wire::OPEN_ARRAY;
    case Cut::open_object:
      return wire::OPEN_OBJECT;
    case Cut::close:
      return wire::CLOSE;
    case Cut::fragment:
      return wire::FRAGMENT;
    case Cut::last_fragment:
      return wire::LAST_FRAGMENT;
  }
  return wire::VALUE;
}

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

AnswerPieces::AnswerPieces(Answer answer)
    : source_(std::move(answer.source)),
      held_(std::move(answer.held)),
      cutter_(std::move(answer.text), source_ ? json::TextCutter::More([source = source_.get()](std::string& out) {
        return source->next(out);
      })
                                              : json::TextCutter::More()) {}

void AnswerPieces::reuse(std::string text) {
  if (spare_.size() >= kCutAhead) return;
  text.clear();
  spare_.push_back(std::move(text));
}

Result<AnswerPieces::Piece> AnswerPieces::next() {
  if (done_) return fail("the answer was sent in full already");
  Piece out;
  if (!spare_.empty()) {
    out.text = std::move(spare_.back());
    spare_.pop_back();
  }
  out.text += wire::PIECE_MORE;
  out.text += wire::VALUE;  // the instruction, once the cut is known
  auto step = cutter_.next(out.text);
  if (!step) {
    if (cutter_.malformed()) return not_json();
    return std::move(step).error();
  }
  out.text[1] = instruction(step->cut);
  out.last = step->last;
  if (out.last) {
    out.text[0] = wire::PIECE_LAST;
    done_ = true;
  }
  return out;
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
      for (std::uint64_t extra : stale) send(extra, failed_piece("the answer was sent in full already"));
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
