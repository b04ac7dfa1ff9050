// Cuts one JSON text into bounded pieces from which a reader can rebuild the value one piece at a time,
// so that neither side ever handles more than a piece in one step. Batches and fragments are cut from the
// text as it is, so the rebuilt value keeps its member order, numbers and strings exactly.
//
// A piece is one step for the rebuilding reader, at its current place: the root while nothing is open,
// else the end of the innermost array, or the member of the innermost object named by the last key.
//
//   value         a complete value (its JSON text)
//   array_batch   an array text: its elements are appended
//   member_batch  an object text: its members are added
//   key           the key of the next value opened (its JSON text)
//   open_array, open_object, close   open an array / an object there, close the innermost one (no text)
//   fragment      a fragment of a string (its JSON text between the quotes, cut only between characters
//                 and escapes); last_fragment its last one (the string ends)
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::json {

class TextCutter {
 public:
  // The most text in one piece: a batch of complete values (each parsed by the reader at once), or a
  // fragment of a long string (only appended by the reader).
  static constexpr std::size_t kBatchMax = 128 * 1024;
  static constexpr std::size_t kFragmentMax = 512 * 1024;

  enum class Cut : char {
    value,
    array_batch,
    member_batch,
    key,
    open_array,
    open_object,
    close,
    fragment,
    last_fragment,
  };
  struct Step {
    Cut cut = Cut::value;
    bool last = false;  // the text is cut to its end
  };

  // Appends more of the text to `out`; false once the text is complete. Asked only as the pieces need.
  using More = std::function<Result<bool>(std::string& out)>;

  // `text`, then whatever `more` adds (none when it is empty).
  TextCutter(std::string text, More more);

  // Appends the next piece's text to `out`. An error of `more`, or text that is not JSON (malformed()
  // tells which), ends the cutting. Not thread-safe: one caller at a time, on any thread.
  Result<Step> next(std::string& out);
  bool malformed() const { return malformed_; }

 private:
  enum class Frame : char { array, object };

  Status fill(std::size_t want);
  Result<std::size_t> complete_value_end(std::size_t offset);
  std::optional<std::size_t> value_end(std::size_t from, std::size_t budget) const;
  std::size_t skip_space(std::size_t from) const;
  Result<Step> batch(std::string& out, bool members);
  Result<Step> open_large(std::string& out);
  Result<Step> string_piece(std::string& out);
  Step step(std::string& out, Cut cut, std::size_t from, std::size_t to);
  Error not_json();
  bool at_end() const { return stack_.empty() && !in_string_; }

  std::string buf_;
  std::size_t pos_ = 0;
  More more_;
  std::vector<Frame> stack_;
  bool in_string_ = false;
  bool value_next_ = false;  // a member's key went out: its value, a large one, comes next
  bool malformed_ = false;
};

}  // namespace corvane::json
