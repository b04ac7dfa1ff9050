// What a command takes and answers, in the page's JSON terms, read off the same member tables that read
// its page keys and write its answer: the command reference in docs/ is generated from it, so it cannot
// drift from what the commands accept. Constant data only; nothing here runs in the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/string_list.hpp"

namespace corvane::shell {

struct Shape;

// A page key of a command or a field of a record.
struct ShapeMember {
  std::string_view name = {};
  std::string_view alias = {};  // a second name the record reader accepts; empty when none
  json::Presence presence = json::Presence::required;
  const Shape* shape = nullptr;
};

struct Shape {
  // `written`: an answer the body writes itself, which its type does not describe.
  enum class Kind { null, text, number, integer, boolean, any, list, record, written };
  Kind kind = Kind::any;
  bool nullable = false;                      // null is also a value (an optional member, "text or null")
  std::string_view name = {};                 // a record's name (empty when it has none), an integer's range ("u32")
  const Shape* item = nullptr;                // the elements of a list
  std::span<const ShapeMember> members = {};  // a record's fields, in declaration order
  bool readable = false;                      // a record the reader takes, as an object or an array by position
  bool exact_array = false;                   // ... whose array must then hold every field
};

struct CommandShape {
  std::span<const ShapeMember> keys = {};  // in reading order; a record payload is the one key `args`
  const Shape* answer = nullptr;
  bool sends_events = false;  // the body is handed the event sink
};

namespace shape_detail {

template <class M>
struct MemberType;
template <class R, class T>
struct MemberType<json::Field<R, T>> {
  using type = T;
};

template <class T>
constexpr std::string_view integer_range() {
  if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else
    static_assert(sizeof(T) == 0, "an integer type without a range name");
}

template <class T>
constexpr Shape make();

template <class T>
inline constexpr Shape shape_of = make<T>();

template <class R>
constexpr auto make_fields() {
  return std::apply(
      [](const auto&... f) {
        return std::array<ShapeMember, sizeof...(f)>{ShapeMember{
            f.name, f.alias, f.presence, &shape_of<typename MemberType<std::remove_cvref_t<decltype(f)>>::type>}...};
      },
      R::fields);
}
template <class R>
inline constexpr auto fields_of = make_fields<R>();

template <class T>
constexpr Shape make() {
  using K = Shape::Kind;
  Shape shape;
  if constexpr (json::is_optional<T>::value) {
    shape = make<typename T::value_type>();
    shape.nullable = true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    shape.kind = K::text;
  } else if constexpr (std::is_same_v<T, bool>) {
    shape.kind = K::boolean;
  } else if constexpr (std::is_same_v<T, double>) {
    shape.kind = K::number;
  } else if constexpr (std::is_integral_v<T>) {
    shape.kind = K::integer;
    shape.name = integer_range<T>();
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson> || std::is_same_v<T, json::Node>) {
    shape.kind = K::any;
  } else if constexpr (std::is_same_v<T, json::StringList>) {
    shape.kind = K::list;
    // Named through T so that it is looked up when make<T> is, not while make is still being declared
    // (which some compilers refuse in a constant expression).
    shape.item = &shape_of<typename std::conditional<true, std::string, T>::type>;
  } else if constexpr (json::is_vector<T>::value) {
    shape.kind = K::list;
    shape.item = &shape_of<typename T::value_type>;
  } else if constexpr (json::HasFields<T>) {
    shape.kind = K::record;
    shape.members = fields_of<T>;
    if constexpr (json::RecordType<T>) {
      shape.name = T::record_name;
      shape.readable = true;
    }
    if constexpr (requires { T::exact_array; }) shape.exact_array = T::exact_array;
  } else {
    static_assert(sizeof(T) == 0, "a type without a JSON shape");
  }
  return shape;
}

}  // namespace shape_detail

// How many values an array by position must hold to give a readable record: all of them when it is
// exact, else up to its last required field.
constexpr std::size_t array_length(const Shape& record) {
  if (record.exact_array) return record.members.size();
  std::size_t length = 0;
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    if (record.members[i].presence == json::Presence::required) length = i + 1;
  }
  return length;
}

// The shape of a C++ value as JSON (for a body's answer, an event's payload).
template <class T>
constexpr const Shape& shape_of() {
  return shape_detail::shape_of<T>;
}

}  // namespace corvane::shell
