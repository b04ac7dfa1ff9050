/*
 * Starts a sidecar for its one JSON reply, judges such replies, and unwraps layered failure texts.
 * sidecar_reply resolves the sidecar, hands each path through the call's HandedPaths, and appends
 * each flag and handed text after the plain args. It then spawns the child and reads its reply,
 * which it returns unjudged; judging is check_script_reply's task. The HandedPaths the paths went
 * through is shared with the spawn request and also stays in the call.
 */
#include "acquire/script_reply.hpp"

#include <fmt/format.h>

#include "config/own_folders.hpp"
#include "core/text.hpp"
#include "proc/child.hpp"
#include "proc/reply.hpp"

namespace corvane::acquire {

// Only the JSON boolean true counts as success; a string "true" or the number 1 falls through to
// the error lookup.
Result<json::Node> check_script_reply(json::Node reply) {
  if (reply.kind() != json::Node::Kind::object) return fail("Unknown error");
  const auto success = reply.find("success");
  if (success && success->kind() == json::Node::Kind::boolean && success->boolean()) return reply;
  const auto error = reply.find("error");
  if (error && error->kind() == json::Node::Kind::string) return fail(error->string());
  return fail("Unknown error");
}

std::string extract_error_message(std::string_view text) {
  // Sidecars wrap the failures of the services they call; five layers is more than any of them nests.
  constexpr int kLayers = 5;
  std::string message(text::trim(text));
  // Each pass replaces the text with the trimmed `error` string, or else the `message` string, of
  // the object it parses: {"error":"{\"message\":\"quota\"}"} gives "quota" after two passes. Text
  // that does not start with '{', that fails to parse, or an empty object or one with neither
  // string member ends the loop and keeps the current text.
  for (int layer = 0; layer < kLayers; ++layer) {
    if (!message.starts_with('{')) break;
    auto value = proc::parse_json_line(message);
    if (!value || !value->is_object() || value->empty()) break;
    const auto error = value->find("error");
    const auto inner = value->find("message");
    if (error != value->end() && error->is_string()) {
      message = std::string(text::trim(error->get_ref<const std::string&>()));
    } else if (inner != value->end() && inner->is_string()) {
      message = std::string(text::trim(inner->get_ref<const std::string&>()));
    } else {
      break;
    }
  }
  return message;
}

namespace {

// A folder is walked with missing folders created, and its given text is what the child receives;
// a page file goes through `handed` as config::open_page_file opens it.
Result<std::string> hand(proc::HandedPaths& handed, const PathArg& path) {
  if (path.kind == PathArg::Kind::folder) {
    auto folder = handed.folder(path.path, platform::MissingFolders::create);
    if (!folder) return std::move(folder).error();
    return std::move(folder->given);
  }
  return handed.file(path.path, config::open_page_file);
}

}  // namespace

Result<json::Node> sidecar_reply(SidecarCall& call) {
  auto program = proc::resolve_sidecar(call.sidecar);
  if (!program) return fail(fmt::format("{} sidecar를 찾을 수 없습니다: {}", call.sidecar, program.error().message));
  const std::string start_failed = fmt::format("{} sidecar 실행 실패", call.command);
  proc::SpawnRequest request;
  request.program = *program;
  request.args = call.args;
  // Paths are handed in list order, and the first that fails ends the call under the start-failure
  // text before any child is spawned.
  for (const PathArg& path : call.paths) {
    auto given = hand(call.handed, path);
    if (!given) return with_cause(start_failed, given.error());
    request.args.push_back(path.flag);
    request.args.push_back(std::move(*given));
  }
  // The child's request holds its own shared copy of the handed paths, while `call.handed` stays
  // with the caller.
  request.handed = std::make_shared<const proc::HandedPaths>(call.handed);
  request.stdout_form = proc::TextForm::json;
  auto spawned = proc::spawn(request);
  if (!spawned) return with_cause(start_failed, spawned.error());
  proc::ReplyOptions options;
  options.log_prefix = call.log_prefix;
  options.time_limit = call.time_limit;
  return proc::read_child_json_reply(*spawned, call.command, options);
}

}  // namespace corvane::acquire
