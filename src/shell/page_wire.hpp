// The facts of the page wire, written once: its one-character codes, the bounds on what a page sends and
// gets back, and the texts that refuse a call over them. The native side reads them here; the build reads this file too
// and puts the same values into the page scripts in place of their @WIRE_<NAME>@ placeholders, so the two
// sides cannot drift apart. Keep every fact a constant of one of the three forms below: a char code, a
// size of whole numbers multiplied, a text in double quotes with no quote, backslash or @ in it.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::shell::wire {

// The first character of every text sent back for a call.
inline constexpr char REPLY_ERROR = '0';   // the error text that rejects the call follows
inline constexpr char REPLY_OK = '1';      // the answer's JSON text follows
inline constexpr char REPLY_STREAM = '2';  // the name of a stream to pull follows

// The first character of a message that asks for the next piece of a stream; the stream's name follows.
inline constexpr char PULL = '#';

// The first character of a piece of a stream: whether more follow.
inline constexpr char PIECE_MORE = '+';
inline constexpr char PIECE_LAST = '.';
inline constexpr char PIECE_FAILED = '!';  // the rest is the error text that rejects the call

// The second character of a piece: what it adds to the value the page rebuilds (answer_stream.hpp).
inline constexpr char VALUE = 'v';
inline constexpr char ARRAY_BATCH = 'a';
inline constexpr char MEMBER_BATCH = 'm';
inline constexpr char KEY = 'k';
inline constexpr char OPEN_ARRAY = '[';
inline constexpr char OPEN_OBJECT = '{';
inline constexpr char CLOSE = ']';
inline constexpr char FRAGMENT = 's';
inline constexpr char LAST_FRAGMENT = 'S';

// From the bridge agent to the page API: the kind in the head event that goes before a piece.
inline constexpr char PIECE_HEAD = 'p';

// The most payload one call may carry (its JSON text in UTF-8): the largest real calls (segment lists,
// URLs) are far below it.
inline constexpr std::size_t CALL_MAX = 16 * 1024 * 1024;
// The most payload the calls in flight may hold in the program at once, from when it takes a call until
// the call's command answers: eight calls of the largest size.
inline constexpr std::size_t CALLS_IN_FLIGHT_MAX = 128 * 1024 * 1024;
// The most the calls' answers may hold in the program at once, from when their commands answer until the
// page has taken them in: eight replies of the longest line a child gives in one piece (64 MiB).
inline constexpr std::size_t ANSWERS_IN_FLIGHT_MAX = 512 * 1024 * 1024;
// The most a call's head may take: it is four small members.
inline constexpr std::size_t HEAD_MAX = 64 * 1024;

// What a refusal of a call's arguments starts with, the command's name in place of {}; why follows.
inline constexpr std::string_view INVALID_ARGUMENTS = "invalid arguments for command `{}`: ";
// The page scripts put the name in by cutting the text at its one {}.
static_assert(INVALID_ARGUMENTS.find("{}") != std::string_view::npos &&
              INVALID_ARGUMENTS.find("{}") == INVALID_ARGUMENTS.rfind("{}"));

// Why a call over CALL_MAX, or one that would take the calls in flight over CALLS_IN_FLIGHT_MAX, is
// refused: the text after INVALID_ARGUMENTS. Each ends with its bound in MiB.
inline constexpr std::string_view CALL_TOO_LARGE = "the call is larger than 16 MiB";
inline constexpr std::string_view CALLS_IN_FLIGHT_TOO_LARGE =
    "the page's calls in flight would carry more than 128 MiB";

// Whether `text` ends with " <bytes in MiB> MiB".
constexpr bool ends_with_mib(std::string_view text, std::size_t bytes) {
  constexpr std::size_t MiB = 1024 * 1024;
  if (bytes == 0 || bytes % MiB != 0 || !text.ends_with(" MiB")) return false;
  text.remove_suffix(4);
  for (std::size_t n = bytes / MiB; n > 0; n /= 10) {
    if (text.empty() || text.back() != static_cast<char>('0' + n % 10)) return false;
    text.remove_suffix(1);
  }
  return text.ends_with(' ');
}
// What rejects a call whose answer would take the answers in flight over ANSWERS_IN_FLIGHT_MAX.
inline constexpr std::string_view ANSWERS_IN_FLIGHT_TOO_LARGE =
    "the answer could not be sent: the page's answers in flight would hold more than 512 MiB";

static_assert(ends_with_mib(CALL_TOO_LARGE, CALL_MAX));
static_assert(ends_with_mib(CALLS_IN_FLIGHT_TOO_LARGE, CALLS_IN_FLIGHT_MAX));
static_assert(ends_with_mib(ANSWERS_IN_FLIGHT_TOO_LARGE, ANSWERS_IN_FLIGHT_MAX));

}  // namespace corvane::shell::wire
