// docs/bridge.md, the extension bridge's reference: the routes from the router's own table (each route
// carries what the reference says of it), the limits from the server's defaults and constants, and the
// fixed answers from the bytes the bridge itself writes.
#include "bridge.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "bridge/answers.hpp"
#include "bridge/http.hpp"
#include "bridge/images.hpp"
#include "bridge/input.hpp"
#include "bridge/queue.hpp"
#include "bridge/records.hpp"
#include "bridge/references.hpp"
#include "bridge/routes.hpp"
#include "bridge/server.hpp"
#include "bridge/state.hpp"
#include "config/settings.hpp"
#include "platform/paths.hpp"
#include "shell/command_shape.hpp"

namespace corvane::docs {

namespace {

using namespace corvane::bridge;
using shell::Shape;
using K = Shape::Kind;

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

std::string code(std::string_view text) {
  // A backtick inside takes a longer fence.
  if (text.find('`') != std::string_view::npos) return fmt::format("`` {} ``", text);
  return fmt::format("`{}`", text);
}

std::string error_body(std::string_view text) { return json::dump(Json{{"error", text}}); }

std::string bytes_text(std::size_t bytes) {
  constexpr std::size_t mib = 1024 * 1024;
  constexpr std::size_t kib = 1024;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB ({} bytes)", bytes / mib, bytes);
  if (bytes >= kib && bytes % kib == 0) return fmt::format("{} KiB ({} bytes)", bytes / kib, bytes);
  return fmt::format("{} bytes", bytes);
}

std::string duration_text(std::chrono::milliseconds ms) {
  if (ms.count() % 60'000 == 0) return fmt::format("{} min", ms.count() / 60'000);
  if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
  return fmt::format("{} ms", ms.count());
}

// "/tasks/{}/complete/**" with param "id" -> "/tasks/{id}/complete[/…]"
std::string shown_path(const FlowBridgeRouteInfo& route) {
  std::string path(route.pattern);
  bool any_tail = path.ends_with("/**");
  if (any_tail) path.resize(path.size() - 3);
  for (std::string_view piece : {"{*}", "{}"}) {
    if (auto at = path.find(piece); at != std::string::npos) {
      if (route.param.empty()) refuse(fmt::format("route {} has a variable piece without a name", route.pattern));
      path.replace(at, piece.size(), fmt::format("{{{}}}", route.param));
    }
  }
  return any_tail ? path + "[/…]" : path;
}

std::string anchor(std::string_view heading) {
  std::string out;
  for (char c : heading) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '-';
    }
  }
  return out;
}

std::string route_heading(const FlowBridgeRouteInfo& route) {
  return fmt::format("{} {}", route.method, shown_path(route));
}

std::string shape_type(const Shape& shape) {
  std::string out;
  switch (shape.kind) {
    case K::text:
      out = "text";
      break;
    case K::number:
      out = "number";
      break;
    case K::integer:
      out = fmt::format("{} (whole number)", shape.name);
      break;
    case K::boolean:
      out = "true or false";
      break;
    case K::list:
      out = "list of " + shape_type(*shape.item);
      break;
    default:
      refuse("a bridge body field of a kind the reference does not describe");
  }
  return shape.nullable ? out + " or null" : out;
}

std::string presence_text(json::Presence presence) {
  switch (presence) {
    case json::Presence::required:
      return "required";
    case json::Presence::optional:
      return "may be missing or null";
    case json::Presence::defaulted:
      return "may be missing";
  }
  return {};
}

template <class R>
void body_record(std::ostream& out, std::string_view notes_heading,
                 const std::map<std::string_view, std::string>& notes) {
  const Shape& record = shell::shape_of<R>();
  out << "### `" << record.name << "`\n\n"
      << "A JSON object with these fields, each by its name or by its other name; or a JSON array of "
      << (shell::array_length(record) == record.members.size() ? "its values" : "the values") << " in this order"
      << (shell::array_length(record) < record.members.size() ? ", which may stop after the last required one" : "")
      << "." << (notes_heading.empty() ? "" : " ") << notes_heading
      << "\n\n| field | other name | type | | |\n|---|---|---|---|---|\n";
  std::set<std::string_view> met;
  for (const shell::ShapeMember& field : record.members) {
    auto note = notes.find(field.name);
    if (note != notes.end()) met.insert(field.name);
    out << "| `" << field.name << "` | " << (field.alias.empty() ? std::string() : code(field.alias)) << " | "
        << shape_type(*field.shape) << " | " << presence_text(field.presence) << " | "
        << (note == notes.end() ? std::string() : note->second) << " |\n";
  }
  if (met.size() != notes.size()) refuse(fmt::format("a note on {} names a field it lacks", record.name));
  out << "\n";
}

// What the reference says of each member of a task object; checked against the object the bridge writes.
const std::map<std::string, std::string>& task_notes() {
  static const std::map<std::string, std::string> notes{
      {"id", "the task's id, `flow_{milliseconds}_{sceneId}`, unique in the run"},
      {"job_id", "as sent"},
      {"project_title", "trimmed; null when missing or blank"},
      {"scene_id", "as sent"},
      {"prompt", "as sent"},
      {"aspect_ratio", "as sent; `16:9` when it was missing or blank"},
      {"reference_image_urls",
       "the bridge's own addresses of the saved reference images (`GET /reference-files/{key}`), in the order "
       "sent"},
      {"reference_image_paths", "the saved reference images' files, in the same order"},
      {"status", "`pending`, `claimed`, `completed` or `failed`"},
      {"result_url", "when completed: the saved image's `file://` URL, or the `resultUrl` kept; else null"},
      {"result_data_url", "always null (a data URL is saved as a file, never kept)"},
      {"error",
       "when failed: why (the `error` sent, or one of the [task failure texts](#task-failure-texts)); "
       "else null"},
      {"created_at", "milliseconds since 1970 (UTC) when the task was queued"},
      {"claimed_at",
       "milliseconds since 1970 (UTC) of the last claim; null when it was never claimed or its claim "
       "was returned"},
      {"priority", "as sent; 0 when missing"},
  };
  return notes;
}

void task_object(std::ostream& out) {
  FlowBridgeTask task;
  task.id = new_flow_task_id(1'760'000'000'000, 3);
  task.job_id = "job-1";
  task.scene_id = 3;
  task.prompt = "a lighthouse at dusk";
  task.aspect_ratio = "16:9";
  task.status = "pending";
  task.created_at = 1'760'000'000'000;
  const Json json = flow_task_to_json(task);
  out << "### Task object\n\n"
      << "Every task answer is this object (keys in sorted order, as every object) (`GET /tasks/next-batch` answers a "
         "list of them "
         "under `tasks`):\n\n| key | |\n|---|---|\n";
  std::size_t seen = 0;
  for (const auto& [key, value] : json.items()) {
    auto note = task_notes().find(key);
    if (note == task_notes().end()) refuse(fmt::format("the task object's key {} has no note in bridge.cpp", key));
    ++seen;
    out << "| `" << key << "` | " << note->second << " |\n";
  }
  if (seen != task_notes().size()) refuse("bridge.cpp notes a key the task object lacks");
  out << "\nA new task, as `POST /tasks` answers it:\n\n    " << json::dump(json) << "\n\n";
}

void routes(std::ostream& out) {
  const std::vector<FlowBridgeRouteInfo> table = flow_bridge_routes();
  // The pieces that take the rest of the path ("{*}"), named as the reference shows them.
  std::string rest_pieces;
  std::size_t rest_count = 0;
  for (const FlowBridgeRouteInfo& route : table) {
    if (std::string_view(route.pattern).find("{*}") == std::string_view::npos) continue;
    rest_pieces += fmt::format("{}`{{{}}}` of `{}`", rest_count++ ? " and " : "", route.param, shown_path(route));
  }
  if (rest_count == 0) refuse("no route takes the rest of the path, which the paragraph on the routes describes");
  out << "## Routes\n\n"
      << "The routes are tried in this order; the first whose method and path match takes the request. The path "
         "is the target before its first `?`, the query what follows it (up to a second `?`); nothing is "
         "percent-decoded, and methods are compared exactly (`get` is not `GET`). A `{…}` piece is one path "
         "segment, but "
      << rest_pieces
      << " take the whole rest of the path, any `/` in it included (which the character rule then refuses); "
         "`[/…]` allows anything after a further `/`.\n\n"
      << "| method | path | token | answers |\n|---|---|---|---|\n";
  for (const FlowBridgeRouteInfo& route : table) {
    std::set<std::string> statuses;
    std::string list;
    for (const FlowBridgeOutcome& outcome : route.outcomes) {
      std::string number(outcome.status.substr(0, 3));
      if (statuses.insert(number).second) list += (list.empty() ? "" : ", ") + number;
    }
    if (route.needs_token) list += (list.empty() ? "" : ", ") + std::string(STATUS_UNAUTHORIZED.substr(0, 3));
    out << "| " << route.method << " | [`" << shown_path(route) << "`](#" << anchor(route_heading(route)) << ") | "
        << (route.needs_token ? "yes" : "no") << " | " << list << " |\n";
  }
  out << "| OPTIONS | any | no | 204 ([preflight](#preflight)) |\n"
      << "| any other | any other | yes | 404, 401 |\n\n";

  for (const FlowBridgeRouteInfo& route : table) {
    out << "### " << route_heading(route) << "\n\n" << route.about;
    out << (route.needs_token ? " Needs the token." : " Open: no token.") << "\n\n";
    if (!route.request.empty()) out << "Request: " << route.request << "\n\n";
    out << "Answers:\n\n";
    for (const FlowBridgeOutcome& outcome : route.outcomes) {
      out << "- " << outcome.status;
      if (!outcome.error.empty()) out << " " << code(error_body(outcome.error));
      out << ": " << outcome.when << ".\n";
    }
    if (route.needs_token) {
      out << "- " << STATUS_UNAUTHORIZED << " " << code(error_body(FLOW_BRIDGE_INVALID_TOKEN))
          << ": the token is missing or wrong.\n";
    }
    out << "\n";
  }
  out << "### Any other request\n\n"
      << "A request that no route takes is checked for the token first: without it the answer is "
      << STATUS_UNAUTHORIZED << " " << code(error_body(FLOW_BRIDGE_INVALID_TOKEN)) << ", with it " << STATUS_NOT_FOUND
      << " " << code(error_body(FLOW_BRIDGE_NOT_FOUND)) << ". So `GET /tasks` and `GET /tasks/{id}/` answer "
      << code(error_body(FLOW_BRIDGE_NOT_FOUND))
      << ", `GET /tasks/` reaches `GET /tasks/{id}` with an empty id, and "
         "`GET /tasks/cancel-job` too (a task id), while a `POST` to `/tasks/next` is not found.\n\n";
}

void limits(std::ostream& out) {
  const FlowBridgeServerOptions options;
  const net::HttpOptions downloads = reference_download_options();
  if (!downloads.max_body_bytes) refuse("the reference downloads have no size limit to name");
  out << "## Limits\n\n| what | limit |\n|---|---|\n"
      << "| request head (through its empty line) | " << bytes_text(FLOW_BRIDGE_MAX_HEAD_BYTES)
      << "; a longer one is answered " << STATUS_BAD_REQUEST << " " << code(error_body(FLOW_BRIDGE_TOO_LARGE)) << " |\n"
      << "| whole request | " << bytes_text(FLOW_BRIDGE_MAX_REQUEST_BYTES)
      << ": a request still incomplete beyond that is answered " << STATUS_BAD_REQUEST << " "
      << code(error_body(FLOW_BRIDGE_TOO_LARGE)) << " before its end is read |\n"
      << "| connections at once | " << options.max_connections << "; more wait in the listen backlog ("
      << FLOW_BRIDGE_LISTEN_BACKLOG
      << "). With every slot taken and one waiting, a connection that lingers after its answer, else the one "
         "that has been reading its request longest (for at least "
      << duration_text(options.evict_after) << "), is closed without an answer |\n"
      << "| idle connection | closed without an answer after " << duration_text(options.idle_timeout)
      << " in which it sent (or took) nothing |\n"
      << "| head arrival | the whole head within " << duration_text(options.head_timeout)
      << " of its first byte, else closed without an answer |\n"
      << "| body arrival | within " << duration_text(options.body_timeout) << " plus its declared length at "
      << bytes_text(options.body_min_bytes_per_second) << " a second, else closed without an answer |\n"
      << "| large bodies | bodies over " << bytes_text(options.big_body_bytes) << " are read while those being handled "
      << "declare at most " << bytes_text(options.big_body_budget)
      << " together (one is always let in); the others "
         "wait unread |\n"
      << "| after an early answer | what the client still sends is read and dropped for at most "
      << duration_text(options.linger_timeout) << ", so that it reads the answer |\n"
      << "| JSON-object bodies (complete, fail, input) | nesting deeper than " << json::kMaxDepth
      << " counts as an empty object |\n"
      << "| tasks claimed at once | " << FLOW_CLAIM_LIMIT << "; a claim older than "
      << duration_text(std::chrono::milliseconds(FLOW_STALE_CLAIM_MS))
      << " (or without a time) goes back to pending at the next claim |\n"
      << "| reference image downloads | user agent `" << downloads.user_agent << "`, "
      << duration_text(std::chrono::duration_cast<std::chrono::milliseconds>(downloads.connect_timeout))
      << " to connect, "
      << duration_text(std::chrono::duration_cast<std::chrono::milliseconds>(downloads.total_timeout))
      << " in all, at most " << bytes_text(*downloads.max_body_bytes) << " and " << downloads.max_redirects
      << " redirects each |\n"
      << "| typed text | sent in chunks of at most " << UNICODE_CHUNK_UNITS << " UTF-16 units, "
      << UNICODE_CHUNK_PAUSE.count() << " ms apart; a surrogate pair is never split |\n\n";
}

void texts(std::ostream& out) {
  out << "## Texts\n\n### Body reader texts\n\n"
      << "The bodies of `POST /tasks`, `/tasks/cancel-job` and `/tasks/clear-pending` are read as they stand, in "
         "document order: the first fault ends the reading, and its text ends in ` at line {line} column "
         "{column}`. A field given twice, under one name or under both of its names, is a fault. For example:\n\n"
      << "| body of `POST /tasks` | `error` |\n|---|---|\n";
  for (std::string_view body : {R"({})", R"({"jobId":"a","job_id":"b"})", R"({"jobId":7})", R"(not json)"}) {
    auto read = read_create_flow_bridge_task(body);
    if (read) refuse(fmt::format("the body {} was expected to fail", body));
    out << "| " << code(body) << " | " << code(read.error().message) << " |\n";
  }
  out << "\nThe other bodies (`complete`, `fail`, the input routes) are one JSON object: a body that is not JSON, "
         "not an object, or empty counts as an empty object, and a member of another JSON type than asked for "
         "counts as missing.\n\n";

  out << "### Output folder texts\n\nThe result images go to the output folder the page sets "
         "(`set_flow_bridge_output_dir`), each job in a folder `flow-{project title or job id}` of its own. When "
         "it cannot be used:\n\n| when | text |\n|---|---|\n"
      << "| not set | " << code(FLOW_OUTPUT_DIR_MISSING) << " |\n"
      << "| gone | " << code(FLOW_OUTPUT_DIR_GONE) << " |\n"
      << "| not a folder | " << code(FLOW_OUTPUT_DIR_NOT_FOLDER) << " |\n\n";

  out << "### Task failure texts\n\nThe `error` of a task failed by the bridge rather than by the extension:\n\n"
      << "| when | `error` |\n|---|---|\n"
      << "| `fail` without a string `error` | " << code(FLOW_TASK_FAILED_DEFAULT) << " |\n"
      << "| `complete` with a result that is one of the task's reference images | " << code(FLOW_REFERENCE_AS_RESULT)
      << " |\n"
      << "| `complete` with a data URL that cannot be decoded, and no `resultUrl` | `Flow image decode failed: "
         "{reason}` |\n"
      << "| `complete` with the output folder unusable, and no `resultUrl` | one of the [output folder "
         "texts](#output-folder-texts) |\n"
      << "| `complete` with nothing that can be kept (no data URL saved, and `resultUrl` missing or neither `file://` "
         "nor the image host's) | "
      << code(FLOW_RESULT_UNUSABLE) << " |\n\n";

  out << "### Reference image texts\n\n`POST /tasks` with `referenceImageUrls` answers " << STATUS_INTERNAL_ERROR
      << " when the output folder cannot be used (one of the [output folder texts](#output-folder-texts)) or a "
         "reference image cannot be fetched or saved; the text names the image by its number, from 1, and the "
         "reason (an answer outside 2xx, an empty body, a failed download or write).\n\n";

  out << "### Input texts\n\nAn input route whose input the system took only in part answers " << STATUS_INTERNAL_ERROR
      << " with how many input records were sent of how many.\n\n";
}

void hotkeys(std::ostream& out) {
  out << "### Hotkey names\n\nThe key names `POST /input/hotkey` knows, compared in any ASCII case; any other name "
         "fails the request ("
      << STATUS_INTERNAL_ERROR << ", `Unsupported hotkey key: {name}`):";
  for (std::size_t i = 0; i < std::size(HotkeyKeyTable); ++i)
    out << (i ? ", " : " ") << "`" << HotkeyKeyTable[i].name << "`";
  out << ".\n\n";
}

}  // namespace

std::string bridge_markdown(std::string_view regenerate) {
  std::ostringstream out;
  out << "# Extension bridge reference\n\n"
      << "<!-- Generated by corvane_command_docs from the bridge's route table and constants: do not edit. After a "
         "change of the bridge, `"
      << regenerate << "` writes this file again. -->\n\n"
      << "The program serves the browser extension over HTTP/1.1 on `127.0.0.1:" << FLOW_BRIDGE_PORT
      << "` (IPv4 loopback only) from start-up to exit; when the port is taken the program runs without the "
         "bridge. Each connection carries one request and gets one answer (`Connection: close`): there is no "
         "keep-alive. The body is framed by `Content-Length` alone (the last such header counts; without one the "
         "body is empty); a chunked body is not decoded. The page learns the port and the token with the command "
         "`get_flow_bridge_config` ([commands.md](commands.md)).\n\n";

  out << "## Who is served\n\nOnly the user's own processes, and root's. For each connection, before a byte "
         "of it is read, the program asks the kernel who owns the socket at the other end (on Linux its socket "
         "diagnostics, by the connection's two addresses; nothing the client sends counts). A connection of any "
         "other user, or one whose owner cannot be learned (a client that has closed its socket already, say), "
         "is closed without an answer, whatever it asks for: `/health`, the preflight and the open file routes "
         "included. The browser the extension runs in, and the user's own tools, see no difference. The log names "
         "each refused user at most once in "
      << duration_text(FLOW_BRIDGE_REFUSAL_LOG_INTERVAL) << ", `" << fmt::format(FLOW_BRIDGE_REFUSED_USER_LINE, "{uid}")
      << "`, and gives the cause for connections whose owner cannot be learned at most once in "
      << duration_text(FLOW_BRIDGE_REFUSAL_LOG_INTERVAL) << " in all, `"
      << fmt::format(FLOW_BRIDGE_UNKNOWN_OWNER_LINE, "{cause}")
      << "`. The token and the CORS rules below come on top of this: they keep websites out, but another local "
         "user needs no browser.\n\n";

  out << "## Token\n\nEvery route but the open ones needs the header `" << FLOW_BRIDGE_TOKEN_HEADER
      << ": {token}`, `token` as `get_flow_bridge_config` answers it. The header's name may be written in any ASCII "
         "case; only the first such header counts; the token must match byte for byte. A missing or wrong token is "
         "answered "
      << STATUS_UNAUTHORIZED << " " << code(error_body(FLOW_BRIDGE_INVALID_TOKEN))
      << "; a request that no route takes is checked for the token too (see [Any other "
         "request](#any-other-request)).\n\n"
      << "The token stays the same from one start to the next: the program keeps it in the file `"
      << config::FLOW_BRIDGE_TOKEN_FILE
      << "` of its settings folder (see the README's Configuration), where the first start puts a random one "
         "(or the token an earlier version kept). When the environment variable `"
      << platform::FLOW_BRIDGE_TOKEN_VARIABLE
      << "` is set and not blank at start-up, its value, trimmed, is the token of that run instead, and the file "
         "is neither read nor written.\n\n";

  const std::string cors_example = "chrome-extension://abcdefghijklmnop";
  FlowBridgeRequest health_request{"GET", "/health", {}, {}};
  FlowBridgeState state;
  const std::string health = route_flow_bridge_request(health_request, state).bytes;
  out << "## Answers and CORS\n\n"
      << "Every answer but a file's body is one JSON value, written compactly (object keys in sorted order); every "
         "refusal is `{\"error\": text}`. JSON answers, but those of the open file routes "
         "(below), may be read by a page of any origin (the token guards them), so they carry "
         "`Access-Control-Allow-Origin: *` and the allowed request "
         "headers and methods, as the health answer below shows.\n\n";
  out << "### Health answer\n\nThe whole answer to `GET /health`, as every JSON answer is framed:\n\n";
  {
    std::istringstream lines(health);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out << "    " << line << "\n";
    }
  }
  out << "\n### Preflight\n\nEvery `OPTIONS` request, to any path and without the token, is answered with exactly "
         "these "
      << write_preflight_response().size() << " bytes:\n\n";
  {
    std::istringstream lines{std::string(write_preflight_response())};
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out << "    " << line << "\n";
    }
  }
  std::string allowed;
  for (std::size_t i = 0; i < std::size(FLOW_BRIDGE_EXTENSION_SCHEMES); ++i) {
    allowed += fmt::format("{}`{}{{id}}`", i ? " or " : "", FLOW_BRIDGE_EXTENSION_SCHEMES[i]);
  }
  const std::string file_head = write_file_response(STATUS_OK, "image/png", "", CorsGrant::echo(cors_example));
  out << "\n### The open file routes\n\n`GET /files/{name}` and `GET /reference-files/{key}` need no token, so the "
         "browser's same-origin rule is what keeps other websites from reading the user's images: their answers "
         "(refusals included) name only an allowed `Origin`, echoed, and carry `Vary: Origin`. Allowed are the "
         "web application's origins (as the program was built: `CORVANE_WEB_ORIGIN`, `CORVANE_WEB_ORIGIN_2`, and "
         "in development builds `http://localhost:3000` and `http://127.0.0.1:3000`) and browser-extension pages, "
      << allowed
      << " with an id of ASCII letters, digits and `-`. Only the first `Origin` header counts; any other origin, "
         "or none, gets no `Access-Control-Allow-Origin` line. A file answer for an extension page:\n\n";
  {
    std::istringstream lines(file_head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out << "    " << line << "\n";
    }
  }
  out << "\nThe key or name, the whole rest of the path, must be made of ASCII letters, digits, `-`, `.` and `_` "
         "only (the character rule): nothing is decoded, so `%41` fails it, and so does a name holding a `/`. "
         "`GET /files/{name}` therefore serves only files lying directly in the output folder, never the "
         "results `complete` saves in the job folders (`GET /files/flow-job/result.png` is answered "
      << STATUS_BAD_REQUEST << ").\n\n";

  routes(out);

  out << "## Bodies\n\n";
  body_record<CreateFlowBridgeTask>(out,
                                    "The task's order in the queue: higher `priority` first, then lower "
                                    "`sceneId`, then earlier creation.",
                                    {{"aspect_ratio", "blank: `16:9`"},
                                     {"reference_image_urls", "fetched and saved before the task is queued"},
                                     {"priority", "missing: 0"},
                                     {"job_id", "must not be blank"},
                                     {"prompt", "must not be blank"}});
  body_record<ClearPendingFlowBridgeTasks>(out, "", {{"job_id", "must not be blank"}});
  task_object(out);

  limits(out);
  texts(out);
  hotkeys(out);

  out << "## Other failures\n\n"
      << "| situation | answer |\n|---|---|\n"
      << "| no empty line ends the head before the client stops sending | " << STATUS_BAD_REQUEST << " "
      << code(error_body(FLOW_BRIDGE_INVALID_REQUEST)) << " |\n"
      << "| the head is empty | " << STATUS_BAD_REQUEST << " " << code(error_body(FLOW_BRIDGE_MISSING_REQUEST_LINE))
      << " |\n"
      << "| reading the connection fails | " << STATUS_BAD_REQUEST << " `{\"error\": the system's text}` |\n"
      << "| a route fails unexpectedly | " << STATUS_INTERNAL_ERROR << " `{\"error\": its text}` |\n";
  return out.str();
}

}  // namespace corvane::docs
