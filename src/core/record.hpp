// The record reader: reads named records from JSON with exact, stable error texts.
//
// Two inputs: a parsed generic value (command arguments: keys in sorted order, no positions) or raw
// text (bridge bodies, renderer lines: document order, duplicates visible, depth limit 128, only
// space/tab/CR/LF after the value, every error suffixed " at line {} column {}").
//
// Texts: "missing field `{}`", "duplicate field `{}`", "invalid type: {found}, expected {exp}",
// "invalid value: {found}, expected {exp}", "invalid length {n}, expected {exp}".
// found: null, boolean `true`, integer `-1`, floating point `5.5` (5.0 keeps ".0"), string "abc",
// sequence, map. exp: a string, a boolean, u32, u64, i32, i64, f64, a sequence,
// struct <Name>, struct <Name> with N elements, fewer elements in array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::json {

struct Member;

// A JSON value that keeps member order, duplicate keys and where it ended in its source text.
struct Node {
  enum class Kind { null, boolean, integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  bool negative = false;  // integer: value is `integer`, else `uinteger`
  std::int64_t integer = 0;
  std::uint64_t uinteger = 0;
  double floating = 0;
  std::string string;
  std::vector<Node> items;
  std::vector<Member> members;  // not std::pair: clang refuses a pair of the still-incomplete Node
  // 1-based line and byte column of the value's last byte in raw text; 0 when the node came from a generic value.
  std::size_t line = 0;
  std::size_t column = 0;
};

// Key and value of one object member, with the names of a pair so that callers read it like one.
struct Member {
  std::string first;
  Node second;
};

// Raw text to Node; errors carry " at line {} column {}".
Result<Node> parse_node(std::string_view text);
// Generic value to Node (sorted keys, no positions).
Node to_node(const Json& value);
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
  std::optional<Record> record(std::string_view field) const;
  std::optional<std::vector<Record>> records(std::string_view field) const;

  std::vector<std::pair<std::string, Node>> fields;  // by field name, in field-table order

  // Filled by the reader for `record` (one entry) and `record_seq` fields.
  std::vector<std::pair<std::string, std::vector<Record>>> nested;
};

// Reads an object (by key, first matching name or alias) or an array (by position).
Result<Record> read_record(const RecordSpec& spec, const Node& node);
// Raw text in, position suffix on every error.
Result<Record> read_record_text(const RecordSpec& spec, std::string_view text);

}  // namespace corvane::json
