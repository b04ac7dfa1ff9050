// A command body run as a page's call runs it: the payload text read the way the page bridge reads it,
// the page keys read by the command's table, the body given what the shell supplies, and its answer
// written (a streamed answer read to its end), or the text that rejects the call.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/dispatch.hpp"

namespace corvane::test_support {

template <auto Body>
Result<std::string> call_as_page(std::string_view name, std::string_view payload, shell::AppHandle& app) {
  const shell::CommandEntry entry = shell::command<Body>(name);
  auto read = shell::decode_payload(entry, false, payload);
  if (!read) return std::move(read).error();
  shell::Reply reply = shell::run_command(entry, app, *read);
  if (!reply) return std::move(reply).error();
  return shell::read_to_end(std::move(reply).value());
}

template <auto Body>
Result<std::string> call_as_page(std::string_view name, std::string_view payload) {
  shell::AppHandle app;
  return call_as_page<Body>(name, payload, app);
}

}  // namespace corvane::test_support
