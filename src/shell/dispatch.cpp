#include "shell/dispatch.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/answer_stream.hpp"
#include "shell/page_wire.hpp"

namespace corvane::shell {

namespace {

// The text of a read value past its first piece, written a batch at a time as the page takes it in.
class NodeAnswer final : public AnswerSource {
 public:
  NodeAnswer(json::NodeWriter writer, std::string written, std::size_t read)
      : writer_(std::move(writer)), written_(std::move(written)), read_(read) {}

  Result<bool> next(std::string& out) override {
    if (!written_.empty()) {
      out += written_;
      written_ = std::string();
      return true;
    }
    return writer_.write(out, kBatchMax);
  }

  std::size_t held_bytes() const override { return read_ + written_.size(); }

 private:
  json::NodeWriter writer_;
  std::string written_;  // what was written to learn that the text is long
  std::size_t read_;     // the text it was read from and the slots beside it
};

}  // namespace

const CommandEntry* find_command(Catalogue catalogue, std::string_view name) {
  for (const CommandEntry& entry : catalogue) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_arguments(std::string_view command, std::string_view why) {
  return fmt::format(wire::INVALID_ARGUMENTS, command) + std::string(why);
}

Result<std::string> read_to_end(Answer answer) {
  if (!answer.source) return std::move(answer.text);
  std::string text;
  for (;;) {
    auto more = answer.source->next(text);
    if (!more) return std::move(more).error();
    if (!*more) return text;
  }
}

Result<CommandPayload> decode_payload(const CommandEntry& entry, bool bytes, std::string&& json_text) {
  CommandPayload payload;
  payload.bytes = bytes;
  if (bytes || !entry.reads_payload) return payload;
  auto value = json::parse_generic(std::move(json_text));
  if (!value) {
    // An unreadable payload is described in the general library's words, so it is asked on this path
    // only, over the text the reader left as it was. What it would take (more after a NUL byte) is
    // refused in the reader's words.
    std::string why = json::refusal(json_text).value_or("not JSON: " + value.error().message);
    return fail(invalid_arguments(entry.name, why));
  }
  payload.value = std::move(*value);
  return payload;
}

Result<CommandPayload> decode_payload(const CommandEntry& entry, bool bytes, std::string_view json_text) {
  if (bytes || !entry.reads_payload) return CommandPayload{bytes, {}};
  return decode_payload(entry, bytes, std::string(json_text));
}

Reply run_command(const CommandEntry& entry, AppHandle& app, const CommandPayload& payload, const CallerPage* page) {
  try {
    return entry.run(Invocation{entry.name, app, payload, page});
  } catch (...) {
    // The page still gets an answer, and the next call finds the dispatch as it was.
    std::string text = runtime::describe_failure(std::current_exception());
    // The failure's text may quote what the page sent (a path in a file-system error, for one).
    logf("[dispatch] {} ended abnormally: {}", entry.name, log_value(text, LOG_TEXT_MAX_BYTES));
    return fail(std::move(text));
  }
}

bool invoke_handler(Catalogue catalogue, AppHandle& app, PageCall& call) {
  const CommandEntry* entry = find_command(catalogue, call.command);
  if (entry == nullptr) return false;
  // Only a payload the command reads is copied for its task: a large one would be copied for nothing.
  const bool read = !call.bytes && entry->reads_payload;
  runtime::spawn([entry, &app, bytes = call.bytes, text = read ? std::string(call.payload) : std::string(),
                  respond = std::move(call.respond)]() mutable {
    Reply reply = fail("");
    auto payload = decode_payload(*entry, bytes, std::move(text));
    text = std::string();  // a payload nobody reads is not kept while the body runs
    if (payload) {
      reply = run_command(*entry, app, *payload);
    } else {
      reply = std::move(payload).error();
    }
    try {
      respond(std::move(reply));
    } catch (...) {
      logf("[dispatch] answer of {} could not be delivered: {}", entry->name,
           log_value(runtime::describe_failure(std::current_exception()), LOG_TEXT_MAX_BYTES));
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

Answer node(const json::Node& value) {
  json::NodeWriter writer(value);
  std::string text;
  if (!writer.write(text, kWholeAnswerMax + 1)) return Answer(std::move(text));
  return Answer(std::make_shared<NodeAnswer>(std::move(writer), std::move(text), value.held_bytes()));
}
}  // namespace answer

}  // namespace corvane::shell
