// Reading a command's page keys: every error is already the whole rejection text
// "invalid args `{key}` for command `{command}`: {inner}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace corvane {

// What the page sent: a JSON value, or a raw byte body (ArrayBuffer / typed array). The value is read
// in the generic view (json::parse_generic): by key, the last of repeated keys.
struct CommandPayload {
  bool bytes = false;
  json::Node value;  // ignored when bytes
};

class ArgReader {
 public:
  ArgReader(std::string_view command, const CommandPayload& payload);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<std::int32_t>> opt_i32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<double>> opt_number(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  // A required value handed to a record reader (object by key or array by position).
  Result<json::Record> record(std::string_view key, const json::RecordSpec& spec) const;
  // A required value of any kind, for readers of their own (such as clip segments): as read, or as a
  // generic value.
  Result<json::Node> node(std::string_view key) const;
  Result<Json> value(std::string_view key) const;
  // A value of any kind that may be missing (then null); only a bytes payload fails.
  Result<Json> any(std::string_view key) const;
  // A required list of texts.
  Result<std::vector<std::string>> strings(std::string_view key) const;

  // Wraps an inner text into the rejection text.
  Error reject(std::string_view key, std::string_view inner) const;

 private:
  std::string command_;
  const CommandPayload& payload_;
};

}  // namespace corvane
