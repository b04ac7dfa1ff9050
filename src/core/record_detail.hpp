// Pieces of the record reader shared with the argument reader; not for use elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"

namespace corvane::json::detail {

// A reading fault and where it was met (0/0 for values without positions).
struct Fault {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};

// The mismatch text of a non-null value against a scalar type (string, boolean, integers, f64), or
// nothing when it fits.
std::optional<std::string> check_scalar(FieldType type, const Node& node);

// Reads `node` into `out`; the first fault ends the reading.
std::optional<Fault> read_record(const RecordSpec& spec, const Node& node, Record& out);

// The document and slot behind a node (a node without one is null).
struct NodeAccess {
  static const Document* doc(const Node& node) { return node.doc_.get(); }
  static std::uint32_t index(const Node& node) { return node.index_; }
};

// A number as read from its text.
struct Number {
  Node::Kind kind = Node::Kind::integer;  // or floating
  bool negative = false;                  // integer: value is `integer`, else `uinteger`
  std::int64_t integer = 0;
  std::uint64_t uinteger = 0;
  double floating = 0;
};

// 32-bit slots in blocks of a fixed size: growing never copies what is already there, so the peak is
// the slots themselves. The first block grows by doubling, so that a short line costs little.
class Tape {
 public:
  static constexpr unsigned kShift = 14;
  static constexpr std::uint32_t kBlock = 1u << kShift;

  std::uint32_t size() const { return size_; }
  std::uint32_t operator[](std::uint32_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  void set(std::uint32_t i, std::uint32_t value) { blocks_[i >> kShift][i & (kBlock - 1)] = value; }
  void push(std::uint32_t value) {
    if (free_ == 0) grow();
    blocks_.back()[size_ & (kBlock - 1)] = value;
    ++size_;
    --free_;
  }

 private:
  void grow();
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::uint32_t size_ = 0;
  std::uint32_t free_ = 0;
  std::uint32_t first_capacity_ = 0;
};

// A read text and its slots. A scalar takes one slot, the offset of its first byte (its kind follows
// from that byte); an array or object takes two, its offset and the index of the slot after its last
// descendant; an object's members are a key (a string) followed by its value.
class Document : public std::enable_shared_from_this<Document> {
 public:
  // How the text is read: as it stands (positions, an object's members in text order with their
  // repeats), or as the generic value it would parse into stands (no positions, an object's members by
  // key in byte order, the last of repeated keys).
  enum class View { text, generic };
  struct Parsed {
    std::shared_ptr<Document> doc;  // null on a fault
    std::optional<Fault> fault;
    std::size_t end = 0;  // where the value ended in the text
  };
  // Reads one value from the start of `text`; what may follow it is the caller's to check. An owned
  // text is kept by the document; a borrowed one must outlive it.
  static Parsed parse(std::string owned, std::size_t max_depth, View view = View::text);
  static Parsed parse_borrowed(std::string_view text, std::size_t max_depth, View view = View::text);
  // "trailing characters" unless only space, tab, CR and LF follow `end`.
  static std::optional<Fault> trailing(std::string_view text, std::size_t end);
  // Takes over the borrowed text it was read from (the same bytes), so that it no longer depends on it.
  void adopt(std::string text) {
    owned_ = std::move(text);
    text_ = owned_;
  }

  std::string_view text() const { return text_; }
  bool generic() const { return view_ == View::generic; }

  std::uint32_t offset(std::uint32_t i) const { return tape_[i]; }
  char lead(std::uint32_t i) const { return text_[tape_[i]]; }
  bool is_container(std::uint32_t i) const {
    const char c = lead(i);
    return c == '[' || c == '{';
  }
  // The slot after the value at `i` and all it holds.
  std::uint32_t after(std::uint32_t i) const { return is_container(i) ? tape_[i + 1] : i + 1; }
  // The first child of a container, and the end of its children.
  std::uint32_t first_child(std::uint32_t i) const { return i + 2; }
  std::uint32_t children_end(std::uint32_t i) const { return tape_[i + 1]; }

  Node node(std::uint32_t i) const { return Node(shared_from_this(), i); }

  Node::Kind kind(std::uint32_t i) const;
  Number number(std::uint32_t i) const;
  // A string's text between its quotes, escapes as written.
  std::string_view raw_string(std::uint32_t i) const;
  // The string at `i` equals `key` once decoded.
  bool string_equals(std::uint32_t i, std::string_view key) const;
  void decode_string(std::uint32_t i, std::string& out) const;
  // Just after the value's last byte in the text.
  std::size_t value_end(std::uint32_t i) const;
  // Line and column of the value's last byte; 0/0 without positions.
  std::pair<std::size_t, std::size_t> position(std::uint32_t i) const;
  // dump(to_json(node)) for the value at `i`.
  std::string dump(std::uint32_t i) const;
  // The text and the slots.
  std::size_t held_bytes() const;
  // The key slots of the object at `i` in the order of their decoded bytes, the last of equal keys only.
  std::vector<std::uint32_t> sorted_keys(std::uint32_t i) const;

 private:
  friend class Parser;
  std::string owned_;
  std::string_view text_;
  View view_ = View::text;
  Tape tape_;
};

}  // namespace corvane::json::detail
