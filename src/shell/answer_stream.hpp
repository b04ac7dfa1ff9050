// Answers of any size reach the page in bounded pieces.
//
// An answer whose JSON text is short goes to the page in the reply to its call. A longer one (a 30 MB
// search reply, a 280 MB base64 read-back) would cost the event-loop thread seconds if it were handed to
// the engine whole, and the page as long again to parse it in one go. Such an answer becomes a stream
// instead: the call's reply names it, and the page agent pulls it piece by piece, each piece a bounded
// text that a runtime thread cut from the answer's JSON text (reading the answer's source only as far as
// the pieces need). The page API rebuilds the very value JSON.parse would have given, one piece at a time,
// so that neither side ever handles more than a piece in one step.
//
// A piece is a status character (page_wire.hpp): more follow (PIECE_MORE), the last (PIECE_LAST), or the
// answer failed (PIECE_FAILED: the rest is the error text that rejects the call); then the instruction
// for the page's builder, one code per kind of cut (json_cutter.hpp), and the cut's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_cutter.hpp"
#include "core/result.hpp"
#include "shell/command.hpp"

namespace corvane::shell {

// Answers whose JSON text is at most this long go to the page whole: in the reply to their call, as one
// text. "Whole" means this here and nowhere else; a longer answer is streamed.
inline constexpr std::size_t kWholeAnswerMax = 128 * 1024;
// The most answer text in one piece (json::TextCutter).
inline constexpr std::size_t kBatchMax = json::TextCutter::kBatchMax;
inline constexpr std::size_t kFragmentMax = json::TextCutter::kFragmentMax;

// Whether an answer goes to the page as a stream rather than whole.
bool is_streamed(const Answer& answer);

// One answer's pieces as the page takes them: the cutter's pieces of its JSON text, each with its status
// and instruction. Not thread-safe: one caller at a time, on any thread.
class AnswerPieces {
 public:
  explicit AnswerPieces(Answer answer);

  struct Piece {
    std::string text;  // status character, instruction, its text
    bool last = false;
  };
  // The next piece. An error (the source's own, or text that is not JSON) ends the answer.
  Result<Piece> next();
  // A piece's text that has been sent: a later piece is written into its memory. Pieces are up to half
  // a megabyte, and the program gives every buffer that large a mapping of its own (platform/startup):
  // a new buffer per piece would cost fresh pages, and their unmapping, all along a long answer.
  void reuse(std::string text);

 private:
  std::shared_ptr<AnswerSource> source_;
  std::shared_ptr<const void> held_;  // the answer's count against the bound, until its pieces go
  json::TextCutter cutter_;
  std::vector<std::string> spare_;
  bool done_ = false;
};

// The streams being read by the window's pages. Event-loop thread only; pieces are cut on runtime threads.
//
// A stream is named by 128 random bits that only the calling document's agent learns (in the reply to
// its call, inside the agent's own script world), belongs to the page that made the call, and serves each
// piece once: a pull from any other page, or after the last piece, is answered with a failed piece. When
// the page changes, its streams are dropped at once; a stream nobody pulled for `quiet` (a minute) is
// dropped by a timer, whatever else happens: a page that never pulls its answers must not keep them.
class AnswerStreams {
 public:
  // Event-loop thread: answers the pull numbered `pull` with one piece text, which is only lent: its
  // memory holds a later piece of the stream.
  using Send = std::function<void(std::uint64_t pull, const std::string& piece)>;
  static constexpr std::chrono::milliseconds kQuietDrop = std::chrono::minutes(1);
  // `quiet` other than a minute is for tests.
  explicit AnswerStreams(Send send, std::chrono::milliseconds quiet = kQuietDrop);
  ~AnswerStreams();
  AnswerStreams(const AnswerStreams&) = delete;
  AnswerStreams& operator=(const AnswerStreams&) = delete;

  // A new stream of `answer` for page number `page`; its name. The first piece is cut at once.
  std::string open(Answer answer, std::uint64_t page);
  // The page asks for the next piece of a stream: `pull` is answered once, now or when the piece is cut.
  void pull(std::string_view name, std::uint64_t page, std::uint64_t pull);
  // The window shows page number `page` now: streams of earlier pages go.
  void page_changed(std::uint64_t page);
  std::size_t open_streams() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::shell
