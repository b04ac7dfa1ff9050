#include "core/args.hpp"

#include <fmt/format.h>

#include "core/record_detail.hpp"

namespace corvane {
namespace {

// Found member, or nothing when the key is absent (a payload that is not an object has no members).
const Json* find_member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

ArgReader::ArgReader(std::string_view command, const CommandPayload& payload) : command_(command), payload_(payload) {}

Error ArgReader::reject(std::string_view key, std::string_view inner) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner));
}

// Every accessor goes through the same steps: a bytes payload has no keys, then the member lookup, then
// the kind and range of the value.
namespace {

struct Lookup {
  const Json* member = nullptr;
  std::optional<std::string> inner;  // the inner error text, when the lookup itself failed
};

Lookup look_up(std::string_view command, const CommandPayload& payload, std::string_view key, bool required) {
  if (payload.bytes) {
    return {nullptr,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)};
  }
  const Json* member = find_member(payload.value, key);
  if (member == nullptr && required) return {nullptr, fmt::format("command {} missing required key {}", command, key)};
  if (member != nullptr && member->is_null() && !required) member = nullptr;
  return {member, std::nullopt};
}

}  // namespace

Result<std::string> ArgReader::text(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  if (!found.member->is_string()) {
    return reject(key, fmt::format("invalid type: {}, expected a string", json::describe_found(*found.member)));
  }
  return found.member->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::opt_text(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  if (found.member == nullptr) return std::optional<std::string>();
  if (!found.member->is_string()) {
    return reject(key, fmt::format("invalid type: {}, expected a string", json::describe_found(*found.member)));
  }
  return std::optional<std::string>(found.member->get<std::string>());
}

namespace {

// The integer reading shared by the typed accessors: whole JSON integers within the type's range.
template <class T>
Result<std::optional<T>> read_integer(const ArgReader& reader, std::string_view key, const Json* member,
                                      json::FieldType type) {
  if (member == nullptr) return std::optional<T>();
  const json::Node node = json::to_node(*member);
  if (auto message = json::detail::check_scalar(type, node)) return reader.reject(key, *message);
  if (node.negative()) return std::optional<T>(static_cast<T>(node.integer()));
  return std::optional<T>(static_cast<T>(node.uinteger()));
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
  if (!r) return std::move(r).error();
  return **r;
}

Result<double> ArgReader::number(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  const Json& v = *found.member;
  if (!v.is_number()) return reject(key, fmt::format("invalid type: {}, expected f64", json::describe_found(v)));
  return v.get<double>();
}

Result<std::optional<double>> ArgReader::opt_number(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  if (found.member == nullptr) return std::optional<double>();
  if (!found.member->is_number()) {
    return reject(key, fmt::format("invalid type: {}, expected f64", json::describe_found(*found.member)));
  }
  return std::optional<double>(found.member->get<double>());
}

Result<std::optional<bool>> ArgReader::opt_bool(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  if (found.member == nullptr) return std::optional<bool>();
  if (!found.member->is_boolean()) {
    return reject(key, fmt::format("invalid type: {}, expected a boolean", json::describe_found(*found.member)));
  }
  return std::optional<bool>(found.member->get<bool>());
}

Result<json::Record> ArgReader::record(std::string_view key, const json::RecordSpec& spec) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  auto r = json::read_record(spec, json::to_node(*found.member));
  if (!r) return reject(key, r.error().message);
  return std::move(*r);
}

Result<Json> ArgReader::any(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, false);
  if (found.inner) return reject(key, *found.inner);
  return found.member != nullptr ? *found.member : Json();
}

Result<std::vector<std::string>> ArgReader::strings(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  std::vector<std::string> out;
  if (found.member->is_array()) {
    for (const Json& item : *found.member) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == found.member->size()) return out;
  }
  return reject(key, "invalid type: expected a sequence of strings");
}

Result<Json> ArgReader::value(std::string_view key) const {
  const Lookup found = look_up(command_, payload_, key, true);
  if (found.inner) return reject(key, *found.inner);
  return *found.member;
}

}  // namespace corvane
