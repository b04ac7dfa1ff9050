// Writes the references of docs/: from the command catalogue commands.md for people and corvane.d.ts, the
// TypeScript declarations of the page API, for the web application's code; from the bridge's route table
// bridge.md, for the browser extension's developers (bridge.cpp).
//
//   corvane_command_docs <docs folder>           writes the files
//   corvane_command_docs --check <docs folder>   fails when any differs from what it would write
//
// Keys, types and records come from the catalogue's command shapes; the words the types cannot carry
// come from notes.cpp.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue.hpp"
#include "bridge.hpp"
#include "notes.hpp"
#include "page_api.hpp"

namespace corvane::docs {

namespace {

using shell::Shape;
using shell::ShapeMember;
using K = Shape::Kind;

constexpr std::string_view kRegenerate = "cmake --build build --target command_docs";

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// The records the reference names, each read from the page or written to it (never both: the two
// directions are declared differently).
class Records {
 public:
  void name(const Shape* record, std::string_view name) { names_[record] = std::string(name); }

  void meet(const Shape& shape, bool read) {
    if (shape.kind == K::list) return meet(*shape.item, read);
    if (shape.kind != K::record) return;
    const std::string& name = name_of(shape);
    auto [at, added] = read_.emplace(name, read);
    if (!added) {
      if (at->second != read) refuse(fmt::format("record {} is both read from the page and written to it", name));
      return;
    }
    order_.push_back(&shape);
    for (const ShapeMember& member : shape.members) meet(*member.shape, read);
  }

  const std::string& name_of(const Shape& record) {
    auto found = names_.find(&record);
    if (found != names_.end()) return found->second;
    if (record.name.empty()) refuse("a record without a name: give it one in notes.cpp");
    return names_.emplace(&record, std::string(record.name)).first->second;
  }

  bool read(const Shape& record) { return read_.at(name_of(record)); }
  const std::vector<const Shape*>& all() const { return order_; }

 private:
  std::map<const Shape*, std::string> names_;
  std::map<std::string, bool> read_;
  std::vector<const Shape*> order_;
};

struct Command {
  const shell::CommandEntry* entry;
  const CommandNote* note;
};

struct Reference {
  std::vector<Command> commands;
  Records records;
  std::map<std::pair<std::string_view, std::string_view>, const KeyNote*> keys;  // by owner and key
  std::map<std::string_view, const DialogNote*> dialogs;
  std::map<std::string_view, const FailureNote*> failures;
  std::map<std::string_view, const MissingNote*> missing;

  const KeyNote* key_note(std::string_view owner, std::string_view key) const {
    auto found = keys.find({owner, key});
    return found == keys.end() ? nullptr : found->second;
  }
};

// The notes on keys, dialogs, failures and missing programs name only what exists: optional keys of a command or
// record, and commands.
void attach_notes(Reference& out) {
  std::map<std::string_view, std::span<const ShapeMember>> owners;
  for (const Command& command : out.commands) owners[command.entry->name] = command.entry->shape->keys;
  for (const Shape* record : out.records.all()) owners[out.records.name_of(*record)] = record->members;
  for (const KeyNote& note : key_notes()) {
    auto owner = owners.find(note.owner);
    if (owner == owners.end())
      refuse(fmt::format("notes.cpp notes a key of {}, which is no command or record", note.owner));
    bool optional = false;
    for (const ShapeMember& member : owner->second) {
      if (member.name == note.key) optional = member.presence != json::Presence::required;
    }
    if (!optional)
      refuse(fmt::format("notes.cpp gives a default to {} of {}, which is no optional key", note.key, note.owner));
    if (!out.keys.emplace(std::pair{note.owner, note.key}, &note).second) {
      refuse(fmt::format("notes.cpp notes {} of {} twice", note.key, note.owner));
    }
  }
  std::set<std::string_view> commands;
  for (const Command& command : out.commands) commands.insert(command.entry->name);
  for (const DialogNote& note : dialog_notes()) {
    if (!commands.count(note.command))
      refuse(fmt::format("notes.cpp notes a dialog of {}, which the catalogue lacks", note.command));
    out.dialogs[note.command] = &note;
  }
  for (const FailureNote& note : failure_notes()) {
    if (!commands.count(note.command))
      refuse(fmt::format("notes.cpp notes failures of {}, which the catalogue lacks", note.command));
    out.failures[note.command] = &note;
  }
  for (const MissingNote& note : missing_notes()) {
    if (!commands.count(note.command))
      refuse(fmt::format("notes.cpp notes a missing program of {}, which the catalogue lacks", note.command));
    if (!out.missing.emplace(note.command, &note).second) {
      refuse(fmt::format("notes.cpp notes a missing program of {} twice", note.command));
    }
  }
}

Reference gather() {
  Reference out;
  std::map<std::string_view, const CommandNote*> notes;
  for (const CommandNote& note : command_notes()) notes[note.command] = &note;
  std::set<std::string_view> events;
  for (const EventNote& event : event_notes()) events.insert(event.name);

  for (const shell::CommandEntry& entry : app::command_catalogue()) {
    auto found = notes.find(entry.name);
    if (found == notes.end()) refuse(fmt::format("{} has no note in notes.cpp", entry.name));
    const CommandNote& note = *found->second;
    notes.erase(found);
    if (entry.shape->sends_events != !note.events.empty()) {
      refuse(
          fmt::format("{}: its note must name the events it sends, and only a command that sends events "
                      "names any",
                      entry.name));
    }
    for (std::string_view event : note.events) {
      if (!events.count(event)) refuse(fmt::format("{} names the event {}, which has no note", entry.name, event));
    }
    if (entry.shape->answer->kind == K::written && note.answer_type.shape == nullptr &&
        note.answer_type.typescript.empty()) {
      refuse(fmt::format("{} writes its answer itself: its note must give the answer's type", entry.name));
    }
    out.commands.push_back({&entry, &note});
  }
  if (!notes.empty()) refuse(fmt::format("notes.cpp describes {}, which the catalogue lacks", notes.begin()->first));

  for (const Command& command : out.commands) {
    if (command.note->answer_type.shape) {
      out.records.name(command.note->answer_type.shape, command.note->answer_type.name);
    }
  }
  for (const Command& command : out.commands) {
    for (const ShapeMember& key : command.entry->shape->keys) out.records.meet(*key.shape, true);
    const Shape* answer =
        command.note->answer_type.shape ? command.note->answer_type.shape : command.entry->shape->answer;
    out.records.meet(*answer, false);
  }
  for (const EventNote& event : event_notes()) out.records.meet(*event.payload, false);
  attach_notes(out);
  return out;
}

// --- commands.md ----------------------------------------------------------------------------------

std::string anchor(std::string_view name) {
  std::string out;
  for (char c : name) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string md_type(const Shape& shape, Records& records) {
  std::string out;
  switch (shape.kind) {
    case K::null:
      return "null";
    case K::text:
      out = "text";
      break;
    case K::number:
      out = "number";
      break;
    case K::integer:
      out = std::string(shape.name);
      break;
    case K::boolean:
      out = "true or false";
      break;
    case K::any:
      return "any JSON value";
    case K::list:
      out = "list of " + md_type(*shape.item, records);
      break;
    case K::record: {
      const std::string& name = records.name_of(shape);
      out = fmt::format("[`{}`](#{})", name, anchor(name));
      break;
    }
    case K::written:
      return "see below";
  }
  return shape.nullable ? out + " or null" : out;
}

// A member that may be missing or null says so in its own column.
std::string md_member_type(const ShapeMember& member, Records& records) {
  if (member.presence != json::Presence::optional || !member.shape->nullable) return md_type(*member.shape, records);
  Shape given = *member.shape;
  given.nullable = false;
  return md_type(given, records);
}

std::string md_presence(json::Presence presence, const KeyNote* note = nullptr) {
  std::string out;
  switch (presence) {
    case json::Presence::required:
      out = "required";
      break;
    case json::Presence::optional:
      out = "may be missing or null";
      break;
    case json::Presence::defaulted:
      out = "may be missing";
      break;
  }
  if (note != nullptr) {
    out += fmt::format("; default {}", note->fallback);
    if (!note->kept.empty()) out += fmt::format("; {}", note->kept);
  }
  return out;
}

std::string md_answer(const Command& command, Records& records) {
  const AnswerType& given = command.note->answer_type;
  if (given.shape) return md_type(*given.shape, records);
  if (!given.typescript.empty()) {
    return given.name.empty() ? fmt::format("`{}`", given.typescript)
                              : fmt::format("`{}`: `{}`", given.name, given.typescript);
  }
  const Shape& answer = *command.entry->shape->answer;
  return md_type(answer, records);
}

void md_command(std::ostream& out, const Command& command, Reference& reference) {
  Records& records = reference.records;
  const shell::CommandShape& shape = *command.entry->shape;
  out << "### `" << command.entry->name << "`\n\n" << command.note->about << "\n\n";
  if (shape.keys.empty()) {
    out << "Page keys: none (the payload is not read).\n\n";
  } else {
    out << "| key | type | |\n|---|---|---|\n";
    for (const ShapeMember& key : shape.keys) {
      out << "| `" << key.name << "` | " << md_member_type(key, records) << " | "
          << md_presence(key.presence, reference.key_note(command.entry->name, key.name)) << " |\n";
    }
    out << "\n";
  }
  out << "Answer: " << md_answer(command, records) << ".";
  if (!command.note->answer.empty()) out << " " << command.note->answer;
  out << "\n\n";
  if (auto dialog = reference.dialogs.find(command.entry->name); dialog != reference.dialogs.end()) {
    out << "Cancelled dialog: " << dialog->second->cancelled << ".\n\n";
  }
  if (auto missing = reference.missing.find(command.entry->name); missing != reference.missing.end()) {
    out << "When `" << missing->second->program << "` is missing: rejects with `" << missing->second->text << "`.\n\n";
  }
  if (auto failure = reference.failures.find(command.entry->name); failure != reference.failures.end()) {
    const std::vector<std::string>& texts = failure->second->texts;
    bool slots = false;
    for (const std::string& text : texts) slots = slots || text.find('{') != std::string::npos;
    out << "Fixed failure texts" << (slots ? " (a `{…}` stands for a value that varies)" : "") << ":\n\n";
    for (const std::string& text : texts) out << "- `" << text << "`\n";
    out << "\n";
  }
  if (!command.note->events.empty()) {
    out << "Events:";
    for (std::size_t i = 0; i < command.note->events.size(); ++i) {
      const std::string_view event = command.note->events[i];
      out << (i ? ", " : " ") << "[`" << event << "`](#" << anchor(event) << ")";
    }
    out << ".\n\n";
  }
}

std::string array_form(const Shape& record) {
  const std::size_t count = record.members.size();
  const std::size_t length = shell::array_length(record);
  if (length == count) return count == 1 ? "its one value" : fmt::format("its {} values in this order", count);
  if (length == 0) return "the values in this order, which may stop anywhere";
  return fmt::format("the values in this order, which may stop after the first {}",
                     length == 1 ? std::string("one") : fmt::format("{}", length));
}

void md_record(std::ostream& out, const Shape& record, Reference& reference) {
  Records& records = reference.records;
  const std::string& name = records.name_of(record);
  const bool read = records.read(record);
  out << "### `" << name << "`\n\n";
  bool aliases = false;
  for (const ShapeMember& field : record.members) aliases = aliases || !field.alias.empty();
  if (read) {
    out << "An object with these fields"
        << (aliases ? ", each by its name or by its other name (not both), chosen field by field" : "")
        << "; or an array of " << array_form(record) << ".\n\n";
    out << "| field | " << (aliases ? "other name | " : "") << "type | |\n|---|" << (aliases ? "---|" : "")
        << "---|---|\n";
    for (const ShapeMember& field : record.members) {
      out << "| `" << field.name << "` | ";
      if (aliases) out << (field.alias.empty() ? std::string() : fmt::format("`{}`", field.alias)) << " | ";
      out << md_member_type(field, records) << " | "
          << md_presence(field.presence, reference.key_note(name, field.name)) << " |\n";
    }
  } else {
    out << "An object with these fields, in this order; an absent value is null.\n\n| field | type |\n|---|---|\n";
    for (const ShapeMember& field : record.members) {
      out << "| `" << field.name << "` | " << md_type(*field.shape, records) << " |\n";
    }
  }
  out << "\n";
}

std::string markdown(Reference& reference) {
  std::ostringstream out;
  out << "# Command reference\n\n"
      << "<!-- Generated by corvane_command_docs from the command catalogue: do not edit. After a change of a "
         "command, `"
      << kRegenerate << "` writes this file and corvane.d.ts again. -->\n\n"
      << "The program's " << reference.commands.size()
      << " commands, as the page calls them with `window.__CORVANE__.invoke(command, args)` "
         "([page-api.md](page-api.md) describes the call itself), and the events the page can listen to. "
         "[corvane.d.ts](corvane.d.ts) declares the same for TypeScript.\n\n"
      << "`args` is an object of the page keys below; keys are compared exactly, and keys a command does not "
         "read are ignored. A command reads its keys in the order listed and stops at the first it cannot take: "
         "the call is rejected with ``invalid args `{key}` for command `{command}`: {reason}``, and nothing "
         "runs. A call that fails later is rejected with the command's own error text (a string).\n\n"
      << "A path from outside (from the page or a dialog) that the program refuses to follow ends the command "
         "with the failure text of the step that met it followed by the refusal: ``{text}: {cause}``, or "
         "``{text} {cause}`` after a text that ends a sentence with a period. The cause reads ``{path} is a link "
         "of another user``, ``{path} is a link in a folder other users may change`` or ``{path} is a link "
         "below a folder other users may change``, `{path}` being the path as far as the refused link.\n\n"
      << "A command that runs a sidecar (looked for by its bare name in the folder of the program's executable) "
         "or a Python script (looked for under `resources/` in that folder) is listed with its answer while that "
         "program is missing, `{folder}` standing for the folder. A build and the package put links to Debian's "
         "`ffmpeg` and `ffprobe` there; `media_bridge`, `youtube_analyze` and the scripts are separate programs, "
         "so until they are put there this is the answer of every call that gets as far as them.\n\n"
      << "Types: *text* is a JSON string; *number* any JSON number; *u32*, *u64*, *i32*, *i64* (and *u16* in "
         "answers) a whole number, written without fraction or exponent, in the range of an unsigned (u) or "
         "signed (i) integer of that many bits; *true or false* a JSON boolean. A key that *may be missing or "
         "null* may be left out or given as null, and either way counts as not given: the command then uses the "
         "default listed, if any. A key given twice in a payload counts with its last value; a record's field "
         "given under both of its names is refused, the reason being ``duplicate field `{field}` ``.\n\n";

  out << "## Commands\n\n| command | answer |\n|---|---|\n";
  for (const Command& command : reference.commands) {
    out << "| [`" << command.entry->name << "`](#" << anchor(command.entry->name) << ") | "
        << md_answer(command, reference.records) << " |\n";
  }
  out << "\n";
  for (const Command& command : reference.commands) md_command(out, command, reference);

  out << "## Events\n\n"
      << "Listened to with `window.__CORVANE__.event.listen(name, handler)`; the handler receives "
         "`{ event, id, payload }`. The program sends these:\n\n";
  for (const EventNote& event : event_notes()) {
    out << "### `" << event.name << "`\n\n"
        << event.about << " Payload: " << md_type(*event.payload, reference.records) << ".\n\n";
  }

  out << "## Records\n\n";
  for (const Shape* record : reference.records.all()) md_record(out, *record, reference);
  std::string text = out.str();
  text.pop_back();  // one line end at the end
  return text;
}

// --- corvane.d.ts ---------------------------------------------------------------------------------

std::string ts_type(const Shape& shape, Records& records) {
  std::string out;
  switch (shape.kind) {
    case K::null:
      return "null";
    case K::text:
      out = "string";
      break;
    case K::number:
    case K::integer:
      out = "number";
      break;
    case K::boolean:
      out = "boolean";
      break;
    case K::any:
      return "unknown";
    case K::list: {
      const std::string item = ts_type(*shape.item, records);
      out = item.find(' ') == std::string::npos ? item + "[]" : "Array<" + item + ">";
      break;
    }
    case K::record:
      out = records.name_of(shape);
      break;
    case K::written:
      return "unknown";
  }
  return shape.nullable ? out + " | null" : out;
}

std::string ts_comment(const Shape& shape, const KeyNote* note, std::string_view also = {}) {
  std::vector<std::string> words;
  if (shape.kind == K::integer) words.push_back(std::string(shape.name));
  if (shape.kind == K::list && shape.item->kind == K::integer)
    words.push_back(fmt::format("{} each", shape.item->name));
  if (note != nullptr) {
    words.push_back(fmt::format("default {}", note->fallback));
    if (!note->kept.empty()) words.push_back(note->kept);
  }
  if (!also.empty()) words.push_back(std::string(also));
  if (words.empty()) return {};
  return fmt::format("/** {} */ ", fmt::join(words, "; "));
}

std::string ts_property(const ShapeMember& member, std::string_view name, bool read, Records& records,
                        const KeyNote* note = nullptr, std::string_view also = {}) {
  const bool may_miss = read && member.presence != json::Presence::required;
  return fmt::format("{}{}{}: {}", ts_comment(*member.shape, note, also), name, may_miss ? "?" : "",
                     ts_type(*member.shape, records));
}

// On one line when it is short, else one member a line at `indent`. A member read by either of two names
// is declared under both, each optional and saying that it excludes the other: an object may spell each
// such field its own way, which a type can only say field by field (one alternative per combination of
// spellings would be 2^n types, more than a checker takes).
std::string ts_object(std::span<const ShapeMember> members, bool read, Reference& reference, std::string_view owner,
                      std::string_view indent, std::size_t first_line = 0) {
  std::vector<std::string> properties;
  std::size_t width = first_line + indent.size() + 4;
  for (const ShapeMember& member : members) {
    const KeyNote* note = reference.key_note(owner, member.name);
    if (member.alias.empty()) {
      properties.push_back(ts_property(member, member.name, read, reference.records, note));
    } else {
      properties.push_back(
          ts_property(member, member.name, read, reference.records, note, fmt::format("not with `{}`", member.alias)));
      properties.push_back(
          ts_property(member, member.alias, read, reference.records, note, fmt::format("not with `{}`", member.name)));
    }
  }
  for (const std::string& property : properties) width += property.size() + 2;
  if (properties.empty()) return "{}";
  if (width <= 100) return "{ " + fmt::format("{}", fmt::join(properties, "; ")) + " }";
  std::string out = "{\n";
  for (const std::string& property : properties) out += fmt::format("{}  {};\n", indent, property);
  return out + std::string(indent) + "}";
}

// A required field read by either of two names: exactly one of them.
std::string ts_spelling_choice(const ShapeMember& member, Reference& reference, std::string_view owner) {
  const KeyNote* note = reference.key_note(owner, member.name);
  const std::string by_name = ts_property(member, member.name, true, reference.records, note);
  const std::string by_alias = ts_property(member, member.alias, true, reference.records, note);
  return fmt::format("({{ {}; {}?: never }} | {{ {}; {}?: never }})", by_name, member.alias, by_alias, member.name);
}

void ts_record(std::ostream& out, const Shape& record, Reference& reference) {
  Records& records = reference.records;
  const std::string& name = records.name_of(record);
  if (!records.read(record)) {
    out << "export interface " << name << " {\n";
    for (const ShapeMember& field : record.members)
      out << "  " << ts_property(field, field.name, false, records) << ";\n";
    out << "}\n\n";
    return;
  }
  // Read from the page: an object (each field by its name or by its other name) or an array by position.
  std::vector<std::string> choices;
  std::vector<ShapeMember> rest;
  for (const ShapeMember& field : record.members) {
    if (!field.alias.empty() && field.presence == json::Presence::required) {
      choices.push_back(ts_spelling_choice(field, reference, name));
    } else {
      rest.push_back(field);
    }
  }
  std::string head = fmt::format("{}", fmt::join(choices, " & "));
  if (!head.empty() && !rest.empty()) head += " & ";
  out << "export type " << name << " =\n  | " << head;
  if (head.empty() || !rest.empty()) out << ts_object(rest, true, reference, name, "    ", head.size());
  out << "\n";
  const std::size_t length = shell::array_length(record);
  std::vector<std::string> elements;
  for (std::size_t i = 0; i < record.members.size(); ++i) {
    const std::string type = ts_type(*record.members[i].shape, records);
    elements.push_back(i < length ? type : (type.find(' ') == std::string::npos ? type : "(" + type + ")") + "?");
  }
  const std::string tuple = fmt::format("[{}]", fmt::join(elements, ", "));
  if (tuple.size() + 4 <= 100) {
    out << "  | " << tuple << ";\n\n";
  } else {
    out << "  | [\n" << fmt::format("      {},\n", fmt::join(elements, ",\n      ")) << "    ];\n\n";
  }
}

std::string ts_answer(const Command& command, Records& records) {
  const AnswerType& given = command.note->answer_type;
  if (given.shape) return ts_type(*given.shape, records);
  if (!given.typescript.empty()) return given.name.empty() ? std::string(given.typescript) : std::string(given.name);
  return ts_type(*command.entry->shape->answer, records);
}

std::string ts_doc(std::string_view text, std::string_view indent) {
  // Markdown's backticks read well in an editor's hover too; only a comment's end must not occur.
  if (text.find("*/") != std::string_view::npos) refuse(fmt::format("a note holds \"*/\": {}", text));
  return fmt::format("{}/** {} */\n", indent, text);
}

std::string typescript(Reference& reference) {
  std::ostringstream out;
  out << "// The page API of the Corvane desktop program, window.__CORVANE__, with its commands and events.\n"
      << "// Generated by corvane_command_docs from the command catalogue: do not edit. After a change of a\n"
      << "// command, `" << kRegenerate << "` writes this file and commands.md again.\n\n";

  for (const Shape* record : reference.records.all()) ts_record(out, *record, reference);
  for (const Command& command : reference.commands) {
    const AnswerType& given = command.note->answer_type;
    if (!given.shape && !given.name.empty()) {
      out << "export type " << given.name << " = " << given.typescript << ";\n\n";
    }
  }

  out << "/** Each command's page keys (`args`) and answer; commands.md describes them. */\n"
      << "export interface Commands {\n";
  for (const Command& command : reference.commands) {
    std::string text(command.note->about);
    if (!command.note->answer.empty()) text += " Answer: " + std::string(command.note->answer);
    if (auto dialog = reference.dialogs.find(command.entry->name); dialog != reference.dialogs.end()) {
      text += " Cancelled dialog: " + dialog->second->cancelled + ".";
    }
    out << ts_doc(text, "  ") << "  " << command.entry->name << ": {\n    args: "
        << (command.entry->shape->keys.empty()
                ? std::string("Record<string, never>")
                : ts_object(command.entry->shape->keys, true, reference, command.entry->name, "    "))
        << ";\n    answer: " << ts_answer(command, reference.records) << ";\n  };\n";
  }
  out << "}\n\n";

  out << "/** The payload of each event the program sends. */\nexport interface Events {\n";
  for (const EventNote& event : event_notes()) {
    out << ts_doc(event.about, "  ") << "  \"" << event.name << "\": " << ts_type(*event.payload, reference.records)
        << ";\n";
  }
  out << "}\n\n";

  out << R"(export type CommandName = keyof Commands;

/** The payload may be left out (or null) when the command requires no key. */
export type InvokeArgs<C extends CommandName> = {} extends Commands[C]["args"]
  ? [args?: Commands[C]["args"] | null]
  : [args: Commands[C]["args"]];

/** What an event handler receives. */
export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

)" << page_api_typescript()
      << R"(
declare global {
  interface Window {
    /** Present in the program's window only, in its top frame. */
    readonly __CORVANE__: CorvaneApi;
  }
}
)";
  return out.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int run(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: corvane_command_docs [--check] <docs folder>\n");
    return 2;
  }
  const std::string folder = argv[argc - 1];
  Reference reference = gather();
  const std::vector<std::pair<std::string, std::string>> files{{"commands.md", markdown(reference)},
                                                               {"corvane.d.ts", typescript(reference)},
                                                               {"bridge.md", bridge_markdown(kRegenerate)}};
  int status = 0;
  for (const auto& [name, text] : files) {
    const std::string path = folder + "/" + name;
    if (check) {
      if (read_file(path) != text) {
        std::fprintf(stderr, "docs/%s is out of date with the program: run `%.*s` and commit it\n", name.c_str(),
                     static_cast<int>(kRegenerate.size()), kRegenerate.data());
        status = 1;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "corvane_command_docs: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return status;
}

}  // namespace corvane::docs

int main(int argc, char** argv) {
  try {
    return corvane::docs::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane_command_docs: %s\n", e.what());
    return 1;
  }
}
