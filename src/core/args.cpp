/*
 * Reads typed arguments of one IPC command from its payload, and turns every failure into a single
 * rejection text that names the key and the command. Each accessor first calls look_up, which
 * refuses a bytes payload and finds the member. It then checks the member's kind and range with
 * check_scalar or a record reader. Required accessors treat a missing key as an error. Optional
 * ones turn a missing key, or a JSON null, into an empty optional.
 */
#include "core/args.hpp"

#include <fmt/format.h>

#include "core/record_detail.hpp"

namespace corvane {

// The command name is copied, but the payload is held by reference, so a reader must not outlive
// the payload it was built from.
ArgReader::ArgReader(std::string_view command, const CommandPayload& payload) : command_(command), payload_(payload) {}

Error ArgReader::reject(std::string_view key, std::string_view inner) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner));
}

// Every accessor goes through the same steps: a bytes payload has no keys, then the member lookup, then
// the kind and range of the value.
namespace {

// When inner is set the lookup failed and member is empty. When inner is empty, member is still
// empty for a missing or null optional key.
struct Lookup {
  std::optional<json::Node> member;  // absent when the key is (or an optional value is null)
  std::optional<std::string> inner;  // the inner error text, when the lookup itself failed
};

// A payload that is not an object has no members; of a repeated key the last counts.
Lookup look_up(std::string_view command, const CommandPayload& payload, std::string_view key, bool required) {
  // A bytes payload fails for every key, required or optional, before any value is looked at.
  if (payload.bytes) {
    return {std::nullopt,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)};
  }
  std::optional<json::Node> member = payload.value.find(key);
  // Only a missing required key fails here. A null required value is kept, so the kind check that
  // follows rejects it.
  if (!member && required) return {std::nullopt, fmt::format("command {} missing required key {}", command, key)};
  // For an optional key a JSON null counts as absent, so {"n": null} and {} both give an empty
  // member.
  if (member && member->kind() == json::Node::Kind::null && !required) member.reset();
  return {std::move(member), std::nullopt};
}

}  // namespace

// Once inner is empty, a required lookup always has a member, so the dereferences below need no
// further test.
Result<std::string> ArgReader::text(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  // A message from check_scalar means the node does not fit the asked type. Its text becomes the
  // inner part of the rejection.
  if (auto message = json::detail::check_scalar(json::FieldType::string, *found.member)) return reject(key, *message);
  return found.member->string();
}

Result<std::optional<std::string>> ArgReader::opt_text(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  // Missing or null gives an empty optional rather than an error.
  if (!found.member) return std::optional<std::string>();
  if (auto message = json::detail::check_scalar(json::FieldType::string, *found.member)) return reject(key, *message);
  return std::optional<std::string>(found.member->string());
}

namespace {

// The integer reading shared by the typed accessors: whole JSON integers within the type's range.
template <class T>
Result<std::optional<T>> read_integer(const ArgReader& reader, std::string_view key,
                                      const std::optional<json::Node>& member, json::FieldType type) {
  // An absent member passes through as empty. The required caller i64 never reaches this with one
  // absent.
  if (!member) return std::optional<T>();
  if (auto message = json::detail::check_scalar(type, *member)) return reader.reject(key, *message);
  // Negative values go through the signed accessor and the others through the unsigned one. The
  // cast to T relies on check_scalar having already confined the value to the given field type.
  if (member->negative()) return std::optional<T>(static_cast<T>(member->integer()));
  return std::optional<T>(static_cast<T>(member->uinteger()));
}

}  // namespace

Result<std::optional<std::uint32_t>> ArgReader::opt_u32(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  return read_integer<std::uint32_t>(*this, key, found.member, json::FieldType::u32);
}

Result<std::optional<std::uint64_t>> ArgReader::opt_u64(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  return read_integer<std::uint64_t>(*this, key, found.member, json::FieldType::u64);
}

Result<std::optional<std::int32_t>> ArgReader::opt_i32(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  return read_integer<std::int32_t>(*this, key, found.member, json::FieldType::i32);
}

Result<std::int64_t> ArgReader::i64(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  auto r = read_integer<std::int64_t>(*this, key, found.member, json::FieldType::i64);
  // A required lookup always supplies a member, so on success the double dereference unwraps both
  // the Result and the optional.
  if (!r) return std::move(r).error();
  return **r;
}

Result<double> ArgReader::number(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  if (auto message = json::detail::check_scalar(json::FieldType::f64, *found.member)) return reject(key, *message);
  return found.member->as_double();
}

Result<std::optional<double>> ArgReader::opt_number(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  if (!found.member) return std::optional<double>();
  if (auto message = json::detail::check_scalar(json::FieldType::f64, *found.member)) return reject(key, *message);
  return std::optional<double>(found.member->as_double());
}

Result<std::optional<bool>> ArgReader::opt_bool(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  if (!found.member) return std::optional<bool>();
  if (auto message = json::detail::check_scalar(json::FieldType::boolean, *found.member)) {
    return reject(key, *message);
  }
  return std::optional<bool>(found.member->boolean());
}

Result<json::Record> ArgReader::record(std::string_view key, const json::RecordSpec& spec) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  // The record reader's own message is wrapped, so its errors also carry this key and command.
  auto r = json::read_record(spec, *found.member);
  if (!r) return reject(key, r.error().message);
  return std::move(*r);
}

Result<Json> ArgReader::any(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  // A missing or null member gives a default-constructed Json, not an error.
  return found.member ? json::to_json(*found.member) : Json();
}

Result<std::vector<std::string>> ArgReader::strings(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  std::vector<std::string> out;
  // Counting every visited item and comparing the count with out.size() tells a full walk from a
  // break. For example, ["a", 1, "b"] stops at count 2 with one string kept and is rejected, while
  // [] passes with 0 == 0.
  if (found.member->kind() == json::Node::Kind::array) {
    std::size_t count = 0;
    for (const json::Node& item : found.member->items()) {
      ++count;
      if (item.kind() != json::Node::Kind::string) break;
      out.push_back(item.string());
    }
    if (out.size() == count) return out;
  }
  // Anything that is not an array, null included, lands here.
  return reject(key, "invalid type: expected a sequence of strings");
}

Result<json::Node> ArgReader::node(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  return *found.member;
}

Result<Json> ArgReader::value(std::string_view key) const {
  // Reuses node, so missing keys and bytes payloads fail with the same texts.
  auto found = node(key);
  if (!found) return std::move(found).error();
  return json::to_json(*found);
}

}  // namespace corvane
