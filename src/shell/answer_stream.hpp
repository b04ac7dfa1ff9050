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
// answer failed (PIECE_FAILED: the rest is the error text that rejects the call); then one instruction for
// the page's builder:
//
//   VALUE <json>          a complete value at the current place
//   ARRAY_BATCH <json>    an array text: its elements are appended
//   MEMBER_BATCH <json>   an object text: its members are added
//   KEY <json>            the key of the next value opened
//   OPEN_ARRAY, OPEN_OBJECT, CLOSE   open an array / an object there, close the innermost one
//   FRAGMENT <frag>       a fragment of a string at the current place; LAST_FRAGMENT its last (the string ends)
//
// The current place is the root while nothing is open, else the end of the innermost array, or the member
// of the innermost object named by the last key. A string fragment is the string's JSON text between its
// quotes, cut only between characters and escapes. Batches and fragments are cut from the answer's own
// text, so the rebuilt value keeps its member order, numbers and strings exactly.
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

#include "core/result.hpp"
#include "shell/command.hpp"

namespace corvane::shell {

// Answers whose JSON text is at most this long go to the page whole.
inline constexpr std::size_t kWholeAnswerMax = 128 * 1024;
// The most answer text in one piece: a batch of whole values (each parsed by the page at once), or a
// fragment of a long string (only appended by the page).
inline constexpr std::size_t kBatchMax = 128 * 1024;
inline constexpr std::size_t kFragmentMax = 512 * 1024;

// Whether an answer goes to the page as a stream rather than whole.
bool is_streamed(const Answer& answer);

// Cuts one answer's JSON text into pieces. Not thread-safe: one caller at a time, on any thread.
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
  enum class Frame : char { array, object };

  Status fill(std::size_t want);
  Result<std::size_t> whole_end(std::size_t offset);
  std::optional<std::size_t> value_end(std::size_t from, std::size_t budget) const;
  std::size_t skip_space(std::size_t from) const;
  Result<Piece> batch(bool members);
  Result<Piece> open_large();
  Result<Piece> string_piece();
  Piece piece(char instruction, std::size_t from, std::size_t to, bool wrap = false);
  bool at_end() const { return stack_.empty() && !in_string_; }

  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<std::string> spare_;
  std::shared_ptr<AnswerSource> source_;
  std::vector<Frame> stack_;
  bool in_string_ = false;
  bool value_next_ = false;  // a member's key went out: its value, a large one, comes next
  bool done_ = false;
};

// The streams being read by the window's pages. Event-loop thread only; pieces are cut on runtime threads.
//
// A stream is named by 128 random bits that only the calling document's agent learns (in the reply to
// its call, inside the agent's own script world), belongs to the page that made the call, and serves each
// piece once: a pull from any other page, or after the last piece, is answered with "!". When the page
// changes, its streams are dropped at once; a stream nobody pulled for `quiet` (a minute) is dropped by a
// timer, whatever else happens: a page that never pulls its answers must not keep them in memory.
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
