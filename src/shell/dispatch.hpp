// The program's own commands: one catalogue table, one lookup, one task per call.
//
// The event-loop thread only compares the name and starts the task; the task reads the page keys in
// the table's order, runs the body and answers exactly once, also when the body throws.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/page_call.hpp"

namespace corvane::shell {

using Catalogue = std::span<const CommandEntry>;

// Event-loop thread. A command in the catalogue (its full name, byte for byte) becomes one task on the
// runtime, which gets a copy of the payload, `app` and the call's responder, and the call is taken (true);
// any other command leaves the call untouched (false) and the caller answers command_not_found. `app`
// must outlive the task: the caller's is the shell's, which lives as long as the runtime.
bool invoke_handler(Catalogue catalogue, AppHandle& app, PageCall& call);

const CommandEntry* find_command(Catalogue catalogue, std::string_view name);

// What the task does, callable directly: read, run, answer (never throws).
Reply run_command(const CommandEntry& entry, AppHandle& app, const CommandPayload& payload,
                  const CallerPage* page = nullptr);

// The payload of a call as the page sent it: a byte body, or JSON text that must be readable and nested at
// most 128 levels deep. A payload that cannot be read is refused with its own text, never read as null.
// A command without page keys ignores its payload, so nothing is parsed for it. A text handed over is
// kept by the payload's value instead of copied.
Result<CommandPayload> decode_payload(const CommandEntry& entry, bool bytes, std::string&& json_text);
Result<CommandPayload> decode_payload(const CommandEntry& entry, bool bytes, std::string_view json_text);

std::string command_not_found(std::string_view name);
// The refusal of a call's arguments to `command`, for `why` (page_wire.hpp's INVALID_ARGUMENTS).
std::string invalid_arguments(std::string_view command, std::string_view why);

}  // namespace corvane::shell
