// What the command reference says that the types cannot: what each command does, what an answer the
// type leaves open holds, and which events exist. One note per command and per event, checked against
// the catalogue when the reference is written, so that none is missing or left over.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shell/command_shape.hpp"

namespace corvane::docs {

// An answer whose type the body's signature does not carry: a record written as a generic value (then
// its C++ type and a name), or a value the body writes itself (then its TypeScript type).
struct AnswerType {
  const shell::Shape* shape = nullptr;
  std::string_view name;        // the record's name, for a record without one of its own
  std::string_view typescript;  // for an answer no C++ type describes
};

// `name`: for a record that has none of its own.
template <class T>
AnswerType answer_of(std::string_view name = {}) {
  return {&shell::shape_of<T>(), name, {}};
}
inline AnswerType typescript_answer(std::string_view type) { return {nullptr, {}, type}; }

struct CommandNote {
  std::string_view command;
  std::string_view about;        // what it does: one or two sentences
  std::string_view answer = {};  // what the answer holds, where its type says too little
  AnswerType answer_type = {};
  std::vector<std::string_view> events = {};  // the events the command causes
};

struct EventNote {
  std::string_view name;
  const shell::Shape* payload = nullptr;
  std::string_view about;
};

std::span<const CommandNote> command_notes();
std::span<const EventNote> event_notes();

}  // namespace corvane::docs
