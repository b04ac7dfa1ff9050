// The record reader: reads named records from JSON with exact, stable error texts.
//
// Raw text is read in one of two views. As it stands (bridge bodies, renderer lines, service answers):
// document order, repeated keys visible, every error suffixed " at line {} column {}". As the generic
// value it would parse into (page payloads): an object's keys in byte order, the last of repeated keys,
// no positions. Raw text nested deeper than 128 is refused, and only space, tab, CR and LF may follow
// the value.
//
// Texts: "missing field `{}`", "duplicate field `{}`", "invalid type: {found}, expected {exp}",
// "invalid value: {found}, expected {exp}", "invalid length {n}, expected {exp}".
// found: null, boolean `true`, integer `-1`, floating point `5.5` (5.0 keeps ".0"), string "abc",
// sequence, map. exp: a string, a boolean, u32, u64, i32, i64, f64, a sequence,
// struct <Name>, struct <Name> with N elements, fewer elements in array.
//
// Memory: a read text is kept as it is, beside one 32-bit slot per value (two per array or object):
// strings are decoded and numbers converted only when asked for. A text of n bytes costs at most
// about 2.7 n beside itself, whatever its shape (a flat array of one-digit numbers costs 2 n). A page
// call's payload is read this way and no other, so page calls keep to it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/string_list.hpp"

namespace corvane::json {

namespace detail {
class Document;
struct NodeAccess;
}  // namespace detail

struct Member;

// One value of a read text, in the text's own order with its repeated keys. A Node shares the text it
// came from, so it stays valid however long it is kept; copying one is cheap.
class Node {
 public:
  enum class Kind { null, boolean, integer, floating, string, array, object };

  Node() = default;  // null

  Kind kind() const;
  bool boolean() const;  // false unless the value is `true`
  // Integers: the value is integer() when negative(), else uinteger(); both are 0 for other kinds.
  bool negative() const;
  std::int64_t integer() const;
  std::uint64_t uinteger() const;
  double floating() const;     // floating point numbers only; 0 otherwise
  double as_double() const;    // integers and floating point numbers as a double; 0 otherwise
  std::string string() const;  // the decoded string; empty for other kinds

  // Elements of an array, members of an object, in text order; empty ranges for other kinds.
  template <class Value>
  class Children;
  using Items = Children<Node>;
  using Members = Children<Member>;
  Items items() const;
  Members members() const;

  // 1-based line and byte column of the value's last byte in raw text; 0 when the node came from a
  // generic value. Counted from the start of the text when asked for.
  std::size_t line() const;
  std::size_t column() const;

  // The JSON text of the generic value this node stands for (dump(to_json(node))), written without
  // building that value: keys sorted, the last of repeated keys kept. A floating point number gets the
  // shortest digits that read back as it, where the general library's writer picks other digits of the
  // same value for about one double in 700.
  std::string dump() const;
  // What the text it was read from and the slots beside it take in memory, for all the nodes of that text.
  std::size_t held_bytes() const;

  // Members of an object by key, the last of repeated keys (as a generic value keeps it).
  std::optional<Node> find(std::string_view key) const;
  // An object's keys as a generic value holds them, decoded: in byte order, each once.
  void keys(const std::function<void(std::string_view)>& each) const;

 private:
  friend class detail::Document;
  friend struct detail::NodeAccess;
  Node(std::shared_ptr<const detail::Document> doc, std::uint32_t index) : doc_(std::move(doc)), index_(index) {}

  std::shared_ptr<const detail::Document> doc_;
  std::uint32_t index_ = 0;
};

// The text of Node::dump written a piece at a time, for a value too large to be written whole beside the
// text it was read from. Holds that text until it is destroyed. Not thread-safe: one caller at a time.
class NodeWriter {
 public:
  explicit NodeWriter(const Node& node);
  NodeWriter(NodeWriter&&) noexcept;
  NodeWriter& operator=(NodeWriter&&) noexcept;
  ~NodeWriter();

  // Appends `at_least` bytes more of the text to `out` (a few more where a number or an escape ends), or
  // what is left of it; false once the text is written whole. A piece may end inside a character.
  bool write(std::string& out, std::size_t at_least);

 private:
  struct State;
  std::unique_ptr<State> state_;  // none for a null node without a document
  bool done_ = false;
};

// Key and value of one object member, with the names of a pair so that callers read it like one.
struct Member {
  std::string first;
  Node second;
};

// The children of an array (Value: Node) or of an object (Value: Member), in text order.
template <class Value>
class Node::Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    iterator() = default;
    Value operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class Children;
    iterator(std::shared_ptr<const detail::Document> doc, std::uint32_t index) : doc_(std::move(doc)), index_(index) {}
    std::shared_ptr<const detail::Document> doc_;
    std::uint32_t index_ = 0;
  };
  iterator begin() const;
  iterator end() const;
  std::size_t size() const;  // counted
  bool empty() const { return begin() == end(); }

 private:
  friend class Node;
  explicit Children(Node parent) : parent_(std::move(parent)) {}
  Node parent_;
};

// Both kinds of children are made in the reader's own source.
extern template class Node::Children<Node>;
extern template class Node::Children<Member>;

// Raw text to Node; errors carry " at line {} column {}". The text is copied, or taken over when it is
// handed over and reads (a text that does not read is left as it was).
Result<Node> parse_node(std::string_view text);
Result<Node> parse_node(std::string&& text);
inline Result<Node> parse_node(const char* text) { return parse_node(std::string_view(text)); }
// Raw text to the Node of the generic value it would parse into, taken over when it reads; a text that
// does not read is left as it was, and the error is the reader's own (the general library words it
// otherwise: see json::refusal).
Result<Node> parse_generic(std::string&& text);
// Node back to a generic value (duplicate keys: the last wins).
Json to_json(const Node& node);

// The mismatch descriptions, shared by the argument reader.
std::string describe_found(const Node& node);
std::string describe_found(const Json& value);

enum class FieldType { string, boolean, i64, i32, u32, u64, f64, string_seq, record, record_seq, any };
enum class Presence {
  required,  // missing -> "missing field"; null -> invalid type (`any` takes null as its value)
  optional,  // missing or null -> absent
  defaulted  // missing -> absent (caller applies its default); null -> invalid type
};

struct RecordSpec;

struct FieldSpec {
  std::string_view name;        // the name in error texts
  std::string_view alias = {};  // a second accepted key, empty when none
  FieldType type = FieldType::string;
  Presence presence = Presence::required;
  const RecordSpec* record = nullptr;  // for record / record_seq
};

struct RecordSpec {
  std::string_view name;  // "StartRenderingPayload" -> "struct StartRenderingPayload"
  std::vector<FieldSpec> fields;
  // Array form: elements are the fields in declaration order. By default the array may stop once every
  // required field is given, and the fields after its end are absent; with exact_array it must hold one
  // element per field. A required field past the end fails with "invalid length {its index}, expected
  // struct <Name> with N elements"; more elements than fields fail with "... fewer elements in array".
  bool exact_array = false;
};

// A record that passed its reader: each field's value, already checked against its type. Absent fields
// (missing, or null where null means absent) have no entry. The accessors answer nullopt for an absent
// field or one of another type; i64 serves i64/i32/u32 fields, u64 serves u64/u32, f64 takes integers.
class Record {
 public:
  bool has(std::string_view field) const;  // present and not null
  const Node* node(std::string_view field) const;

  std::optional<std::string> str(std::string_view field) const;
  std::optional<bool> boolean(std::string_view field) const;
  std::optional<std::int64_t> i64(std::string_view field) const;
  std::optional<std::uint64_t> u64(std::string_view field) const;
  std::optional<double> f64(std::string_view field) const;
  std::optional<std::vector<std::string>> strings(std::string_view field) const;
  std::optional<StringList> string_list(std::string_view field) const;
  std::optional<Record> record(std::string_view field) const;
  std::optional<std::vector<Record>> records(std::string_view field) const;

  std::vector<std::pair<std::string, Node>> fields;  // by field name, in field-table order

  // Filled by the reader for `record` (one entry) and `record_seq` fields.
  std::vector<std::pair<std::string, std::vector<Record>>> nested;
};

// Reads an object (by key, first matching name or alias) or an array (by position).
Result<Record> read_record(const RecordSpec& spec, const Node& node);
// Raw text in, position suffix on every error. The record keeps a copy of the text.
Result<Record> read_record_text(const RecordSpec& spec, std::string_view text);
// The same without copying the text: `use` sees the record while the text is alive, and only then.
Status read_record_text(const RecordSpec& spec, std::string_view text, const std::function<void(const Record&)>& use);

}  // namespace corvane::json
