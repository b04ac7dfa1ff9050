// What the command reference says that the types cannot: what each command does, what an answer the
// type leaves open holds, and which events exist. One note per command and per event, checked against
// the catalogue when the reference is written, so that none is missing or left over.
#pragma once

#include <span>
#include <string>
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
  std::string about;        // what it does: one or two sentences
  std::string answer = {};  // what the answer holds, where its type says too little
  AnswerType answer_type = {};
  std::vector<std::string_view> events = {};  // the events the command causes
};

struct EventNote {
  std::string_view name;
  const shell::Shape* payload = nullptr;
  std::string_view about;
};

// What the program does with an optional key or record field that the page leaves out (`fallback`), and
// how it treats a given value, when it changes it (`kept`): written from the constants the code uses.
struct KeyNote {
  std::string_view owner;  // the command, or the record, whose key it is
  std::string_view key;
  std::string fallback;
  std::string kept = {};
};

// What a command that asks the user with a dialog does when the dialog is cancelled.
struct DialogNote {
  std::string_view command;
  std::string cancelled;
};

// The texts a command rejects with that are fixed (or fixed but for the values in their slots, `{…}`), for
// a page to match on. A test (tests/app/failure_texts_test.cpp) makes each of them the answer of a call of
// its command, so that none is listed that no call can produce.
struct FailureNote {
  std::string_view command;
  std::vector<std::string> texts;
};

// What a command answers when a program it runs is not where the program looks for it: a sidecar beside
// the executable, or a Python script under its resources folder. The package brings ffmpeg and ffprobe
// but none of the others, so on a packaged install alone this is what such a command answers. `{folder}`
// in the text stands for the executable's folder; the same test as for FailureNote makes it an answer.
struct MissingNote {
  std::string_view command;
  std::string_view program;  // as the reference names it: the sidecar, or the script's file name
  std::string text;
};

std::span<const CommandNote> command_notes();
std::span<const EventNote> event_notes();
std::span<const KeyNote> key_notes();
std::span<const DialogNote> dialog_notes();
std::span<const FailureNote> failure_notes();
std::span<const MissingNote> missing_notes();

}  // namespace corvane::docs
