// The one-character codes of the page wire, written once. The native side reads them here; the build
// reads this file too and puts the same values into the page scripts in place of their @WIRE_<NAME>@
// placeholders, so the two sides cannot drift apart. Keep every code a one-line char constant of this form.
#pragma once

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

}  // namespace corvane::shell::wire
