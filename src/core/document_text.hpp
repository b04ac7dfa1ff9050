// Pieces of JSON text that the parser has already checked, shared by the parser, the document's reads
// and its writer. Each takes the whole text and the offset where its piece starts; none checks again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/record_detail.hpp"

namespace corvane::json::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Line and byte column after the first `consumed` bytes: a reader that counts lines as it goes would be
// there, so positions are worked out only for the one fault that is reported.
Fault fault_after(std::string_view text, std::size_t consumed, std::string message);

// Where a number that starts at `at` ends.
std::size_t number_end(std::string_view s, std::size_t at);
// Just after the closing quote of a string whose opening quote is at `at`.
std::size_t string_end(std::string_view s, std::size_t at);
// The escape at `at` (a backslash) decoded into `out`; answers where it ends.
std::size_t decode_escape(std::string_view s, std::size_t at, std::string& out);
// Byte-wise order of the two strings whose quotes are at `a` and `b`, decoded, as std::string compares
// them: -1, 0 or 1.
int compare_strings(std::string_view s, std::size_t a, std::size_t b);
// The number at `at`: integers that fit 64 bits stay integers, everything else is a double (too small to
// represent reads as zero; the parser refused the too large).
Number read_number(std::string_view s, std::size_t at);

}  // namespace corvane::json::detail
