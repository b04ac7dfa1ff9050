// Records declared once: a struct lists its fields as a member table, and from that one table come the
// reader's field table (names, accepted aliases, types, what may be missing), the filling of the struct
// from a record that passed the reader, and the writing of the struct as JSON in declaration order.
//
//   struct ClipSegment {
//     double start = 0;
//     double end = 0;
//     static constexpr std::string_view record_name = "ClipSegment";
//     static constexpr auto fields = std::tuple{json::field("start", &ClipSegment::start),
//                                               json::field("end", &ClipSegment::end)};
//   };
//
// A plain member is required, a std::optional member may be missing or null, and a member marked with
// `defaulted` may be missing (keeping its initial value) but not null. A struct that is read by
// position must hold one element per field when it sets `static constexpr bool exact_array = true`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace corvane::json {

template <class R, class T>
struct Field {
  std::string_view name;
  std::string_view alias;
  T R::*member;
  Presence presence;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Any struct with a member table can be written; one that also names itself can be read.
template <class T>
concept HasFields = requires {
  T::fields;
};
template <class T>
concept RecordType = HasFields<T> && requires {
  T::record_name;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
  return {name, {}, member, is_optional<T>::value ? Presence::optional : Presence::required};
}
template <class R, class T>
constexpr Field<R, T> field(std::string_view name, std::string_view alias, T R::*member) {
  return {name, alias, member, is_optional<T>::value ? Presence::optional : Presence::required};
}
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view name, std::string_view alias, T R::*member) {
  return {name, alias, member, Presence::defaulted};
}

template <RecordType R>
const RecordSpec& spec_of();

namespace detail {

template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

// The reader's type of a member, and for nested records their field table.
template <class T>
constexpr FieldType field_type() {
  using V = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<V, std::string>)
    return FieldType::string;
  else if constexpr (std::is_same_v<V, bool>)
    return FieldType::boolean;
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return FieldType::i64;
  else if constexpr (std::is_same_v<V, std::int32_t>)
    return FieldType::i32;
  else if constexpr (std::is_same_v<V, std::uint32_t>)
    return FieldType::u32;
  else if constexpr (std::is_same_v<V, std::uint64_t>)
    return FieldType::u64;
  else if constexpr (std::is_same_v<V, double>)
    return FieldType::f64;
  else if constexpr (std::is_same_v<V, std::vector<std::string>> || std::is_same_v<V, StringList>)
    return FieldType::string_seq;
  else if constexpr (std::is_same_v<V, Json>)
    return FieldType::any;
  else if constexpr (RecordType<V>)
    return FieldType::record;
  else if constexpr (is_vector<V>::value && RecordType<typename V::value_type>)
    return FieldType::record_seq;
  else
    static_assert(sizeof(V) == 0, "a member type the record reader cannot read");
}

template <class T>
constexpr const RecordSpec* nested_spec() {
  using V = typename Unwrapped<T>::type;
  if constexpr (RecordType<V>) {
    return &spec_of<V>();
  } else if constexpr (is_vector<V>::value) {
    if constexpr (RecordType<typename V::value_type>) return &spec_of<typename V::value_type>();
  }
  return nullptr;
}

template <class R>
RecordSpec build_spec() {
  RecordSpec spec;
  spec.name = R::record_name;
  if constexpr (requires { R::exact_array; }) spec.exact_array = R::exact_array;
  std::apply(
      [&spec](const auto&... f) {
        (spec.fields.push_back(
             FieldSpec{f.name, f.alias, field_type<std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>>(),
                       f.presence, nested_spec<std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>>()}),
         ...);
      },
      R::fields);
  return spec;
}

template <RecordType R>
R fill(const Record& record);

// One member from a record that passed the reader (so each present value has the member's type).
template <class V>
std::optional<V> take(const Record& record, std::string_view name) {
  if constexpr (std::is_same_v<V, std::string>)
    return record.str(name);
  else if constexpr (std::is_same_v<V, bool>)
    return record.boolean(name);
  else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::int32_t> ||
                     std::is_same_v<V, std::uint32_t>) {
    auto v = record.i64(name);
    if (!v) return std::nullopt;
    return static_cast<V>(*v);
  } else if constexpr (std::is_same_v<V, std::uint64_t>)
    return record.u64(name);
  else if constexpr (std::is_same_v<V, double>)
    return record.f64(name);
  else if constexpr (std::is_same_v<V, std::vector<std::string>>)
    return record.strings(name);
  else if constexpr (std::is_same_v<V, StringList>)
    return record.string_list(name);
  else if constexpr (std::is_same_v<V, Json>) {
    const Node* node = record.node(name);
    if (node == nullptr) return std::nullopt;
    return to_json(*node);
  } else if constexpr (RecordType<V>) {
    auto nested = record.record(name);
    if (!nested) return std::nullopt;
    return fill<V>(*nested);
  } else {
    auto nested = record.records(name);
    if (!nested) return std::nullopt;
    V out;
    out.reserve(nested->size());
    for (const Record& item : *nested) out.push_back(fill<typename V::value_type>(item));
    return out;
  }
}

template <RecordType R>
R fill(const Record& record) {
  R out{};
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& one) {
              using T = std::remove_cvref_t<decltype(out.*(one.member))>;
              if constexpr (is_optional<T>::value) {
                out.*(one.member) = take<typename T::value_type>(record, one.name);
              } else if (auto value = take<T>(record, one.name)) {
                out.*(one.member) = std::move(*value);
              }
            }(f),
            ...);
      },
      R::fields);
  return out;
}

}  // namespace detail

// The reader's field table of R, built once.
template <RecordType R>
const RecordSpec& spec_of() {
  static const RecordSpec spec = detail::build_spec<R>();
  return spec;
}

// R from a generic value (sorted keys) or from raw text (document order, errors with their position).
template <RecordType R>
Result<R> read(const Node& node) {
  auto record = read_record(spec_of<R>(), node);
  if (!record) return std::move(record).error();
  return detail::fill<R>(*record);
}
template <RecordType R>
Result<R> read_text(std::string_view text) {
  R out{};
  auto read = read_record_text(spec_of<R>(), text, [&out](const Record& record) { out = detail::fill<R>(record); });
  if (!read) return std::move(read).error();
  return out;
}

// Appends the JSON text of a value of the types above, exactly as dump(to_ordered_json(value)) writes it,
// without building the intermediate value: a record of a few hundred megabytes is written in one pass.
template <class T>
void append_json(std::string& out, const T& value) {
  if constexpr (is_optional<T>::value) {
    if (value) {
      append_json(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (HasFields<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&](const auto& one) {
                if (!first) out += ',';
                first = false;
                append_string(out, one.name);
                out += ':';
                append_json(out, value.*(one.member));
              }(f),
              ...);
        },
        T::fields);
    out += '}';
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_string(out, value);
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      append_json(out, value[i]);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, Json>) {
    out += dump(value);
  } else {
    out += dump(Json(value));
  }
}

// About the length of append_json's text (exact when no string needs an escape), so that a writer can
// reserve it once instead of doubling a buffer of hundreds of megabytes.
template <class T>
std::size_t json_size_hint(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? json_size_hint(*value) : 4;
  } else if constexpr (HasFields<T>) {
    std::size_t size = 2;
    std::apply([&](const auto&... f) { ((size += f.name.size() + 4 + json_size_hint(value.*(f.member))), ...); },
               T::fields);
    return size;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.size() + 2;
  } else if constexpr (is_vector<T>::value) {
    std::size_t size = 2;
    for (const auto& item : value) size += json_size_hint(item) + 1;
    return size;
  } else {
    return 24;
  }
}

// JSON of a value of the types above; records keep their declaration order, absent values are null.
template <class T>
OrderedJson to_ordered_json(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? to_ordered_json(*value) : OrderedJson(nullptr);
  } else if constexpr (HasFields<T>) {
    OrderedJson out = OrderedJson::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.name)] = to_ordered_json(value.*(f.member))), ...); },
               T::fields);
    return out;
  } else if constexpr (is_vector<T>::value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : value) out.push_back(to_ordered_json(item));
    return out;
  } else if constexpr (std::is_same_v<T, Json>) {
    return OrderedJson::parse(dump(value));
  } else {
    return OrderedJson(value);
  }
}

}  // namespace corvane::json
