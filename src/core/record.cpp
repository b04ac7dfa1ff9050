/*
 * Reads Nodes parsed from JSON into Records driven by a RecordSpec field table, and words every
 * failure in fixed error texts. detail::read_record walks an object's members (in text order, or
 * in key order for a generic document) or an array's elements by position; read_field applies the
 * null rules of Presence, and read_value checks kinds and range through check_scalar before
 * storing each value. Nested records are read recursively into Record::nested, and sort_fields
 * then puts entries in field-table order. Faults carry the value's line and column: the text
 * readers append them to the message, while read_record on a Node drops them. The Record accessors
 * read the stored nodes back, answering nullopt on a kind mismatch.
 */
#include "core/record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/record_detail.hpp"
#include "core/text.hpp"

namespace corvane::json {
namespace {

std::string with_position(std::string_view message, std::size_t line, std::size_t column) {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string with_position(const detail::Fault& fault) { return with_position(fault.message, fault.line, fault.column); }

// A finite value with no '.' in its display text gets ".0" appended, so 5.0 is written as "5.0"
// rather than "5".
std::string float_text(double d) {
  std::string t = text::display_number(d);
  if (std::isfinite(d) && t.find('.') == std::string::npos) t += ".0";
  return t;
}

// Callers word record fields themselves as "struct <Name>", so `record` and `any` fall through to
// "any value".
std::string_view type_expectation(FieldType type) {
  switch (type) {
    case FieldType::string:
      return "a string";
    case FieldType::boolean:
      return "a boolean";
    case FieldType::i64:
      return "i64";
    case FieldType::i32:
      return "i32";
    case FieldType::u32:
      return "u32";
    case FieldType::u64:
      return "u64";
    case FieldType::f64:
      return "f64";
    case FieldType::string_seq:
    case FieldType::record_seq:
      return "a sequence";
    case FieldType::record:
    case FieldType::any:
      break;
  }
  return "any value";
}

detail::Fault fault_at(const Node& node, std::string message) {
  const detail::Document* doc = detail::NodeAccess::doc(node);
  const auto [line, column] =
      doc != nullptr ? doc->position(detail::NodeAccess::index(node)) : std::pair<std::size_t, std::size_t>{0, 0};
  return {std::move(message), line, column};
}

detail::Fault mismatch(const Node& node, std::string_view expected) {
  return fault_at(node, fmt::format("invalid type: {}, expected {}", describe_found(node), expected));
}

using FieldResult = std::optional<detail::Fault>;

// Reads one present value into the record; null has already been dealt with by the caller.
FieldResult read_value(const FieldSpec& field, const Node& value, Record& out) {
  // Nested records are collected in a local vector and moved into out.nested only once all of them
  // read, so a fault leaves out.nested untouched.
  if (field.type == FieldType::record || field.type == FieldType::record_seq) {
    std::vector<Record> records;
    if (field.type == FieldType::record) {
      records.emplace_back();
      // field.record must be set for record and record_seq fields; it is dereferenced without a
      // check.
      if (auto f = detail::read_record(*field.record, value, records.back())) return f;
    } else {
      if (value.kind() != Node::Kind::array) return mismatch(value, "a sequence");
      for (const Node& item : value.items()) {
        records.emplace_back();
        if (auto f = detail::read_record(*field.record, item, records.back())) return f;
      }
    }
    out.nested.emplace_back(std::string(field.name), std::move(records));
  } else if (field.type == FieldType::string_seq) {
    if (value.kind() != Node::Kind::array) return mismatch(value, "a sequence");
    // The value was just found to be an array, so it has a document.
    const detail::Document& doc = *detail::NodeAccess::doc(value);
    const std::uint32_t end = doc.children_end(detail::NodeAccess::index(value));
    // Only each element's lead byte is checked here, so strings are never decoded while reading;
    // doc.after(k) steps from one element to the next.
    for (std::uint32_t k = doc.first_child(detail::NodeAccess::index(value)); k < end; k = doc.after(k)) {
      if (doc.lead(k) != '"') return mismatch(doc.node(k), "a string");
    }
  } else if (field.type != FieldType::any) {
    // `any` fields take every kind unchecked.
    if (auto message = detail::check_scalar(field.type, value)) return fault_at(value, std::move(*message));
  }
  // Every present value is stored here, record fields included, so node() and has() also answer
  // for those fields.
  out.fields.emplace_back(std::string(field.name), value);
  return std::nullopt;
}

FieldResult read_field(const FieldSpec& field, const Node& value, Record& out) {
  // Null is absent for optional fields (no entry), stored as the value for `any`, and otherwise an
  // invalid type; for example, a required string gives "invalid type: null, expected a string".
  if (value.kind() == Node::Kind::null) {
    if (field.presence == Presence::optional) return std::nullopt;
    if (field.type == FieldType::any) return read_value(field, value, out);
    return mismatch(value, field.type == FieldType::record ? fmt::format("struct {}", field.record->name)
                                                           : std::string(type_expectation(field.type)));
  }
  return read_value(field, value, out);
}

// Fields in the order of the field table, whatever order they were read in.
void sort_fields(const RecordSpec& spec, Record& record) {
  // The rank is a linear search of the table by field name; names not in the table rank last, and
  // stable_sort keeps read order among equal ranks.
  auto rank = [&spec](const std::string& name) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name == name) return i;
    }
    return spec.fields.size();
  };
  std::stable_sort(record.fields.begin(), record.fields.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  std::stable_sort(record.nested.begin(), record.nested.end(),
                   [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

const Node* find_field(const std::vector<std::pair<std::string, Node>>& fields, std::string_view name) {
  for (const auto& [key, node] : fields) {
    if (key == name) return &node;
  }
  return nullptr;
}

// Raw text read into a record: the value's faults come before those of what follows it, as a reader
// going through the text meets them.
Status read_parsed(const RecordSpec& spec, std::string_view text, const detail::Document::Parsed& parsed,
                   Record& record) {
  // Faults are checked in this order: the parse, then the record, then the text after the value,
  // so a missing field is reported ahead of trailing garbage.
  if (parsed.fault) return fail(with_position(*parsed.fault));
  if (auto f = detail::read_record(spec, parsed.doc->node(0), record)) return fail(with_position(*f));
  if (auto f = detail::Document::trailing(text, parsed.end)) return fail(with_position(*f));
  return {};
}

// Reads the text where it lies and takes it over only once it reads, so that a failed reading leaves it
// to the caller as it was.
Result<Node> parse_taken(std::string&& text, detail::Document::View view) {
  // The text is parsed in place and handed to the document only after both checks pass; on either
  // failure `text` has not been moved from.
  auto parsed = detail::Document::parse_borrowed(text, kMaxDepth, view);
  if (parsed.fault) return fail(with_position(*parsed.fault));
  if (auto f = detail::Document::trailing(text, parsed.end)) return fail(with_position(*f));
  parsed.doc->adopt(std::move(text));
  return parsed.doc->node(0);
}

}  // namespace

namespace detail {

// Only the message is returned, with no position; callers place it through fault_at.
std::optional<std::string> check_scalar(FieldType type, const Node& node) {
  const Node::Kind kind = node.kind();
  auto invalid_type = [&](std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(node), expected);
  };
  auto invalid_value = [&](std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_found(node), expected);
  };
  switch (type) {
    case FieldType::string:
      if (kind != Node::Kind::string) return invalid_type("a string");
      return std::nullopt;
    case FieldType::boolean:
      if (kind != Node::Kind::boolean) return invalid_type("a boolean");
      return std::nullopt;
    case FieldType::f64:
      // f64 accepts any integer or floating value, with no range check.
      if (kind != Node::Kind::integer && kind != Node::Kind::floating) return invalid_type("f64");
      return std::nullopt;
    case FieldType::i64:
    case FieldType::i32:
    case FieldType::u32:
    case FieldType::u64: {
      const std::string_view expected = type_expectation(type);
      // A number written with a fraction or an exponent is never a whole number here, even 48.0.
      if (kind != Node::Kind::integer) return invalid_type(expected);
      // Unsigned types keep min at 0, so every negative integer fails for them: -1 as u32 gives
      // "invalid value: integer `-1`, expected u32". A positive value is compared against max, so
      // 4294967296 fails for u32.
      std::int64_t min = 0;
      std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      if (type == FieldType::i64) {
        min = std::numeric_limits<std::int64_t>::min();
        max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      } else if (type == FieldType::i32) {
        min = std::numeric_limits<std::int32_t>::min();
        max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
      } else if (type == FieldType::u32) {
        max = std::numeric_limits<std::uint32_t>::max();
      }
      const bool fits = node.negative() ? node.integer() >= min : node.uinteger() <= max;
      if (!fits) return invalid_value(expected);
      return std::nullopt;
    }
    case FieldType::string_seq:
    case FieldType::record:
    case FieldType::record_seq:
    case FieldType::any:
      break;
  }
  return std::nullopt;
}

std::optional<Fault> read_record(const RecordSpec& spec, const Node& node, Record& record) {
  const std::size_t n = spec.fields.size();
  const Node::Kind kind = node.kind();
  if (kind == Node::Kind::object) {
    const Document& doc = *NodeAccess::doc(node);
    const std::uint32_t at = NodeAccess::index(node);
    std::vector<bool> met(n, false);
    // Resolves one key to the first field whose name or alias matches. A key that matches a second
    // time (a repeated key, or both name and alias present) is a duplicate fault at the value's
    // position.
    auto member = [&](std::uint32_t key) -> std::optional<Fault> {
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        const FieldSpec& f = spec.fields[i];
        if (doc.string_equals(key, f.name) || (!f.alias.empty() && doc.string_equals(key, f.alias))) {
          index = i;
          break;
        }
      }
      // Keys that are not fields are ignored, so unknown members never cause a fault.
      if (index == n) return std::nullopt;  // not a field: its value is never looked at
      const FieldSpec& field = spec.fields[index];
      const Node value = doc.node(key + 1);
      if (met[index]) return fault_at(value, fmt::format("duplicate field `{}`", field.name));
      met[index] = true;
      return read_field(field, value, record);
    };
    if (doc.generic()) {
      // The members a generic value holds, in its order: which fault comes first depends on it.
      for (std::uint32_t key : doc.sorted_keys(at)) {
        if (auto f = member(key)) return f;
      }
    } else {
      const std::uint32_t end = doc.children_end(at);
      // In document order each slot of a repeated key is visited, which is why duplicates are
      // caught in this view.
      for (std::uint32_t key = doc.first_child(at); key < end; key = doc.after(key + 1)) {
        if (auto f = member(key)) return f;
      }
    }
    // Missing fields are checked only after every member has been read, so member faults come
    // first; the first required field missing in table order is reported, at the object's
    // position. Optional and defaulted fields may be absent.
    for (std::size_t i = 0; i < n; ++i) {
      if (!met[i] && spec.fields[i].presence == Presence::required) {
        return fault_at(node, fmt::format("missing field `{}`", spec.fields[i].name));
      }
    }
    // Members arrive in text or key order, so the stored entries are reordered to match the table.
    sort_fields(spec, record);
    return std::nullopt;
  }
  if (kind == Node::Kind::array) {
    const Node::Items items = node.items();
    const std::size_t size = items.size();
    auto item = items.begin();
    for (std::size_t i = 0; i < n; ++i) {
      const FieldSpec& field = spec.fields[i];
      // Example: with fields a (required) and b (optional), [1] leaves b absent; with exact_array
      // it gives "invalid length 1, expected struct <Name> with 2 elements".
      if (i >= size) {
        if (!spec.exact_array && field.presence != Presence::required) continue;
        return fault_at(node, fmt::format("invalid length {}, expected struct {} with {} element{}", i, spec.name, n,
                                          n == 1 ? "" : "s"));
      }
      // The element iterator advances only while elements remain. Positions follow table order, so
      // no sort is needed.
      if (auto f = read_field(field, *item++, record)) return f;
    }
    // Extra elements are reported only after every field has read, so a bad element before the end
    // is reported first.
    if (size > n) {
      return fault_at(node, fmt::format("invalid length {}, expected fewer elements in array", size));
    }
    return std::nullopt;
  }
  // Any other kind is a type mismatch, for example "invalid type: string "x", expected struct
  // <Name>".
  return mismatch(node, fmt::format("struct {}", spec.name));
}

}  // namespace detail

// The view is copied into an owned string, which the document then takes over.
Result<Node> parse_node(std::string_view text) { return parse_node(std::string(text)); }

Result<Node> parse_node(std::string&& text) { return parse_taken(std::move(text), detail::Document::View::text); }

Result<Node> parse_generic(std::string&& text) { return parse_taken(std::move(text), detail::Document::View::generic); }

Json to_json(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::null:
      return nullptr;
    case Node::Kind::boolean:
      return node.boolean();
    case Node::Kind::integer:
      // The sign picks the Json integer flavour, so large unsigned values keep their exact value.
      return node.negative() ? Json(node.integer()) : Json(node.uinteger());
    case Node::Kind::floating:
      return node.floating();
    case Node::Kind::string:
      return node.string();
    case Node::Kind::array: {
      Json out = Json::array();
      for (const Node& item : node.items()) out.push_back(to_json(item));
      return out;
    }
    case Node::Kind::object: {
      Json out = Json::object();
      // Assigning by key lets a later repeated key overwrite an earlier one.
      for (const auto& [key, item] : node.members()) out[key] = to_json(item);
      return out;
    }
  }
  return nullptr;
}

std::string describe_found(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return fmt::format("boolean `{}`", node.boolean());
    case Node::Kind::integer:
      // For example, -1 is worded as "integer `-1`" and 7 as "integer `7`".
      return node.negative() ? fmt::format("integer `{}`", node.integer())
                             : fmt::format("integer `{}`", node.uinteger());
    case Node::Kind::floating:
      return fmt::format("floating point `{}`", float_text(node.floating()));
    case Node::Kind::string:
      return "string " + text::debug_quote(node.string());
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
  }
  return "null";
}

std::string describe_found(const Json& value) {
  switch (value.type()) {
    // Binary values are worded as sequences, and discarded values fall through to "null".
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + text::debug_quote(value.get_ref<const std::string&>());
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

Result<Record> read_record(const RecordSpec& spec, const Node& node) {
  Record record;
  // Only the message is kept, so errors from this entry point carry no position suffix.
  if (auto f = detail::read_record(spec, node, record)) return fail(std::move(f->message));
  return record;
}

Result<Record> read_record_text(const RecordSpec& spec, std::string_view text) {
  // The document owns a copy of the text. When the parse yields a document, its copy is the text
  // checked for trailing bytes; otherwise the caller's text is used.
  const auto parsed = detail::Document::parse(std::string(text), kMaxDepth);
  Record record;
  if (auto read = read_parsed(spec, parsed.doc ? parsed.doc->text() : text, parsed, record); !read) {
    return std::move(read).error();
  }
  return record;
}

Status read_record_text(const RecordSpec& spec, std::string_view text, const std::function<void(const Record&)>& use) {
  // The document borrows the caller's text, and `use` is called only when the whole read succeeds.
  const auto parsed = detail::Document::parse_borrowed(text, kMaxDepth);
  Record record;
  if (auto read = read_parsed(spec, text, parsed, record); !read) return read;
  use(record);
  return {};
}

bool Record::has(std::string_view field) const {
  const Node* n = node(field);
  // A stored null, as an `any` field keeps it, counts as not present.
  return n != nullptr && n->kind() != Node::Kind::null;
}

const Node* Record::node(std::string_view field) const { return find_field(fields, field); }

std::optional<std::string> Record::str(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind() != Node::Kind::string) return std::nullopt;
  return n->string();
}

std::optional<bool> Record::boolean(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind() != Node::Kind::boolean) return std::nullopt;
  return n->boolean();
}

std::optional<std::int64_t> Record::i64(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind() != Node::Kind::integer) return std::nullopt;
  if (n->negative()) return n->integer();
  // A positive integer above the int64 maximum, such as 9223372036854775808, has no i64 form and
  // gives nullopt.
  if (n->uinteger() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(n->uinteger());
}

std::optional<std::uint64_t> Record::u64(std::string_view field) const {
  const Node* n = node(field);
  // Negative integers have no u64 form.
  if (n == nullptr || n->kind() != Node::Kind::integer || n->negative()) return std::nullopt;
  return n->uinteger();
}

std::optional<double> Record::f64(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr) return std::nullopt;
  const Node::Kind kind = n->kind();
  if (kind != Node::Kind::floating && kind != Node::Kind::integer) return std::nullopt;
  return n->as_double();
}

std::optional<std::vector<std::string>> Record::strings(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind() != Node::Kind::array) return std::nullopt;
  std::vector<std::string> out;
  for (const Node& item : n->items()) {
    // One non-string element makes the whole field nullopt.
    if (item.kind() != Node::Kind::string) return std::nullopt;
    out.push_back(item.string());
  }
  return out;
}

std::optional<StringList> Record::string_list(std::string_view field) const {
  const Node* n = node(field);
  if (n == nullptr || n->kind() != Node::Kind::array) return std::nullopt;
  const detail::Document& doc = *detail::NodeAccess::doc(*n);
  const std::uint32_t at = detail::NodeAccess::index(*n);
  const std::uint32_t end = doc.children_end(at);
  // Sized once: decoded entries are never longer than their text.
  std::size_t count = 0;
  std::size_t bytes = 0;
  // The first pass refuses non-string elements and sums raw lengths before anything is allocated;
  // the second pass decodes into the storage reserved here.
  for (std::uint32_t k = doc.first_child(at); k < end; k = doc.after(k)) {
    if (doc.lead(k) != '"') return std::nullopt;
    ++count;
    bytes += doc.raw_string(k).size();
  }
  StringList out;
  out.reserve(count, bytes);
  std::string item;
  for (std::uint32_t k = doc.first_child(at); k < end; k = doc.after(k)) {
    item.clear();
    doc.decode_string(k, item);
    out.push_back(item);
  }
  return out;
}

std::optional<Record> Record::record(std::string_view field) const {
  for (const auto& [name, records] : nested) {
    // A field answers here only when exactly one record is stored, so a record_seq field with a
    // single element also answers, while an empty or longer one gives nullopt.
    if (name == field && records.size() == 1) return records.front();
  }
  return std::nullopt;
}

std::optional<std::vector<Record>> Record::records(std::string_view field) const {
  for (const auto& [name, records] : nested) {
    // The vector is returned as a copy, and a `record` field answers here with its single record.
    if (name == field) return records;
  }
  return std::nullopt;
}

}  // namespace corvane::json
