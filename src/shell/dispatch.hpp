// The program's own commands: one catalogue table, one lookup, one task per call.
//
// The event-loop thread only compares the name and starts the task; the task reads the page keys in
// the table's order, runs the body and answers exactly once, also when the body throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace corvane::shell {

enum class ArgType { text, opt_text, opt_u32, opt_u64, opt_i32, i64, number, opt_bool, segments, record };
enum class Supplied { app, render_state, bridge_state, worker_state };
enum class AnswerKind { null, text, text_or_null, number, count, boolean, json_value, record };

struct PageKey {
  std::string_view name;
  ArgType type = ArgType::text;
  // record: the record's reader. Until the owner supplies one the value is handed over as it came
  // (any JSON value; a missing key is still the missing-key error).
  const json::RecordSpec* record = nullptr;
};

// One kept time range of a clip edit, in seconds.
struct ClipSegment {
  double start = 0;
  double end = 0;
};

// The values read from the page, by key, in the catalogue's order. Asking for a key the entry does
// not declare, or with another type, is a fault of the catalogue and ends the call abnormally.
class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, std::uint32_t, std::uint64_t, std::int32_t,
                             std::int64_t, double, bool, std::vector<ClipSegment>, json::Record, Json>;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::optional<std::int32_t> opt_i32(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  const std::vector<ClipSegment>& segments(std::string_view key) const;
  // A record key read with its reader.
  const json::Record& record(std::string_view key) const;
  // A record key whose owner has not supplied a reader yet: the value as sent.
  const Json& raw(std::string_view key) const;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// A success value already written as JSON text, or the error text that rejects the page's call.
using Reply = Result<std::string>;

struct CommandContext {
  std::string_view name;
  AppHandle& app;
  const CommandArgs& args;
};

using Body = Reply (*)(const CommandContext&);

struct CommandEntry {
  std::string_view name;
  std::vector<PageKey> keys;      // reading order
  std::vector<Supplied> supplied;  // never read from the payload
  AnswerKind answer = AnswerKind::null;
  std::string_view answer_record;  // for AnswerKind::record
  Body body = nullptr;
};

using Catalogue = std::span<const CommandEntry>;

// Called exactly once per handled call, on the task's thread.
using Responder = std::function<void(Reply)>;

struct CommandCall {
  std::string name;
  bool bytes = false;        // the page sent an ArrayBuffer / typed array
  std::string payload_json;  // JSON text of the payload; ignored when `bytes`
  AppHandle* app = nullptr;
  Responder respond;
};

// Event-loop thread. A name in the catalogue (whole name, byte for byte) becomes one task on the
// runtime and the call is taken (true); any other name leaves the call untouched (false) and the
// caller answers command_not_found.
bool invoke_handler(Catalogue catalogue, CommandCall& call);

const CommandEntry* find_command(Catalogue catalogue, std::string_view name);

// What the task does, callable directly: read, run, answer (never throws).
Reply run_command(const CommandEntry& entry, AppHandle& app, const CommandPayload& payload);

std::string command_not_found(std::string_view name);

// The answer of a body that another part of the program provides later.
Reply not_available(const CommandContext& context);

// JSON texts of the answer kinds.
namespace answer {
std::string null();
std::string text(std::string_view value);
std::string opt_text(const std::optional<std::string>& value);
std::string number(double value);
std::string count(std::uint32_t value);
std::string boolean(bool value);
std::string value(const Json& value);         // generic objects: keys in sorted order
std::string record(const OrderedJson& value);  // records: fields in declaration order

// A body's result through one of the writers above.
template <class T, class Write>
Reply with(Result<T> result, Write write) {
  if (!result) return std::move(result).error();
  return Reply(write(std::move(result).value()));
}
inline Reply with(Status status) {
  if (!status) return std::move(status).error();
  return Reply(null());
}
}  // namespace answer

}  // namespace corvane::shell
