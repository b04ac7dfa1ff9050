#include "shell/dispatch.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace corvane::shell {

namespace {

const json::RecordSpec& clip_segment_spec() {
  static const json::RecordSpec spec{
      "ClipSegment",
      {{.name = "start", .type = json::FieldType::f64}, {.name = "end", .type = json::FieldType::f64}}};
  return spec;
}

// A JSON array of clip segments, each an object {start, end} or a two-element array; the first
// element that cannot be read fails the whole key with the reader's text.
Result<std::vector<ClipSegment>> read_segments(const ArgReader& reader, std::string_view key) {
  auto value = reader.value(key);
  if (!value) return std::move(value).error();
  if (!value->is_array()) {
    return reader.reject(key, fmt::format("invalid type: {}, expected a sequence", json::describe_found(*value)));
  }
  std::vector<ClipSegment> segments;
  segments.reserve(value->size());
  for (const Json& item : *value) {
    auto record = json::read_record(clip_segment_spec(), json::to_node(item));
    if (!record) return reader.reject(key, record.error().message);
    segments.push_back({record->f64("start").value_or(0), record->f64("end").value_or(0)});
  }
  return segments;
}

template <class T>
Status keep(CommandArgs& args, std::string_view key, Result<T> read) {
  if (!read) return std::move(read).error();
  args.add(key, CommandArgs::Value(std::move(read).value()));
  return {};
}

template <class T>
Status keep_optional(CommandArgs& args, std::string_view key, Result<std::optional<T>> read) {
  if (!read) return std::move(read).error();
  if (read->has_value()) {
    args.add(key, CommandArgs::Value(std::move(**read)));
  } else {
    args.add(key, CommandArgs::Value(std::monostate{}));
  }
  return {};
}

Status read_key(CommandArgs& args, const ArgReader& reader, const PageKey& key) {
  switch (key.type) {
    case ArgType::text: return keep(args, key.name, reader.text(key.name));
    case ArgType::opt_text: return keep_optional(args, key.name, reader.opt_text(key.name));
    case ArgType::opt_u32: return keep_optional(args, key.name, reader.opt_u32(key.name));
    case ArgType::opt_u64: return keep_optional(args, key.name, reader.opt_u64(key.name));
    case ArgType::opt_i32: return keep_optional(args, key.name, reader.opt_i32(key.name));
    case ArgType::i64: return keep(args, key.name, reader.i64(key.name));
    case ArgType::number: return keep(args, key.name, reader.number(key.name));
    case ArgType::opt_bool: return keep_optional(args, key.name, reader.opt_bool(key.name));
    case ArgType::segments: return keep(args, key.name, read_segments(reader, key.name));
    case ArgType::record:
      if (key.record != nullptr) return keep(args, key.name, reader.record(key.name, *key.record));
      return keep(args, key.name, reader.value(key.name));
  }
  return {};
}

[[noreturn]] void catalogue_fault(std::string_view key) {
  throw std::logic_error(fmt::format("catalogue has no key {} of that type", key));
}

template <class T>
const T& as(const CommandArgs::Value& value, std::string_view key) {
  const T* v = std::get_if<T>(&value);
  if (v == nullptr) catalogue_fault(key);
  return *v;
}

template <class T>
std::optional<T> as_optional(const CommandArgs::Value& value, std::string_view key) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return as<T>(value, key);
}

}  // namespace

const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name == key) return value;
  }
  catalogue_fault(key);
}

const std::string& CommandArgs::text(std::string_view key) const { return as<std::string>(find(key), key); }
std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  return as_optional<std::string>(find(key), key);
}
std::optional<std::uint32_t> CommandArgs::opt_u32(std::string_view key) const {
  return as_optional<std::uint32_t>(find(key), key);
}
std::optional<std::uint64_t> CommandArgs::opt_u64(std::string_view key) const {
  return as_optional<std::uint64_t>(find(key), key);
}
std::optional<std::int32_t> CommandArgs::opt_i32(std::string_view key) const {
  return as_optional<std::int32_t>(find(key), key);
}
std::int64_t CommandArgs::i64(std::string_view key) const { return as<std::int64_t>(find(key), key); }
double CommandArgs::number(std::string_view key) const { return as<double>(find(key), key); }
std::optional<bool> CommandArgs::opt_bool(std::string_view key) const { return as_optional<bool>(find(key), key); }
const std::vector<ClipSegment>& CommandArgs::segments(std::string_view key) const {
  return as<std::vector<ClipSegment>>(find(key), key);
}
const json::Record& CommandArgs::record(std::string_view key) const { return as<json::Record>(find(key), key); }
const Json& CommandArgs::raw(std::string_view key) const { return as<Json>(find(key), key); }

const CommandEntry* find_command(Catalogue catalogue, std::string_view name) {
  for (const CommandEntry& entry : catalogue) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Reply not_available(const CommandContext& context) {
  return fail(fmt::format("{} is not available in this build", context.name));
}

Reply run_command(const CommandEntry& entry, AppHandle& app, const CommandPayload& payload) {
  try {
    CommandArgs args;
    ArgReader reader(entry.name, payload);
    for (const PageKey& key : entry.keys) {
      if (auto read = read_key(args, reader, key); !read) return std::move(read).error();
    }
    const CommandContext context{entry.name, app, args};
    return entry.body != nullptr ? entry.body(context) : not_available(context);
  } catch (...) {
    // The page still gets an answer, and the next call finds the dispatch as it was.
    std::string text = runtime::describe_failure(std::current_exception());
    logf("[dispatch] {} ended abnormally: {}", entry.name, text);
    return fail(std::move(text));
  }
}

bool invoke_handler(Catalogue catalogue, CommandCall& call) {
  const CommandEntry* entry = find_command(catalogue, call.name);
  if (entry == nullptr) return false;
  runtime::spawn([entry, call = std::move(call)]() mutable {
    CommandPayload payload;
    payload.bytes = call.bytes;
    // A command without page keys ignores its payload, so nothing is parsed for it.
    if (!call.bytes && !entry->keys.empty()) {
      payload.value = json::parse(call.payload_json).value_or(Json());
      call.payload_json = std::string();
    }
    static AppHandle no_app;
    Reply reply = run_command(*entry, call.app != nullptr ? *call.app : no_app, payload);
    try {
      call.respond(std::move(reply));
    } catch (...) {
      logf("[dispatch] answer of {} could not be delivered: {}", entry->name,
           runtime::describe_failure(std::current_exception()));
    }
  });
  return true;
}

namespace answer {
std::string null() { return "null"; }
std::string text(std::string_view value) { return json::dump(Json(std::string(value))); }
std::string opt_text(const std::optional<std::string>& value) { return value ? text(*value) : null(); }
std::string number(double value) { return json::dump(Json(value)); }
std::string count(std::uint32_t value) { return std::to_string(value); }
std::string boolean(bool value) { return value ? "true" : "false"; }
std::string value(const Json& value) { return json::dump(value); }
std::string record(const OrderedJson& value) { return json::dump(value); }
}  // namespace answer

}  // namespace corvane::shell
