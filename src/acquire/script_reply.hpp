// The search, analysis and download children answer with one JSON reply on their last standard-output
// line. This is how such a child is started and how its reply is judged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "proc/handed_paths.hpp"

namespace corvane::acquire {

// Searches and analyses that take longer are taken to be hung: their process group is killed.
inline constexpr std::chrono::seconds kChildTimeLimit{600};

// The reply itself when its `success` is the JSON value true; otherwise the failure text, which is the
// reply's `error` member when that is a string (as it came, untrimmed), else "Unknown error".
Result<json::Node> check_script_reply(json::Node reply);

// The innermost readable message of a failure text that may be the JSON text of an object whose `error`
// or `message` holds the next layer. Trimmed; at most five layers are opened.
std::string extract_error_message(std::string_view text);

// A path from the page that the sidecar is given after its flag, as the folder or file the program holds.
struct PathArg {
  enum class Kind {
    folder,     // walked, missing folders made
    page_file,  // opened for reading as config::open_page_file does
  };
  std::string flag;
  std::string path;
  Kind kind = Kind::folder;
};

// One run of a sidecar for its reply.
struct SidecarCall {
  std::string_view sidecar;  // looked up among the sidecars: "media_bridge", "youtube_analyze"
  std::string_view command;  // the command's name, which the texts carry
  std::vector<std::string> args;
  std::vector<PathArg> paths;             // after `args`, each with its flag
  std::optional<std::string> log_prefix;  // logs the child's lines and its end
  std::optional<std::chrono::seconds> time_limit;
  // Filled by sidecar_reply and held while the child runs: what the child was handed for `paths`, in whose
  // user's terms its reply and lines are read, and in whose folders the caller may work.
  proc::HandedPaths handed;
};

// Starts the sidecar and answers its reply parsed and unjudged, as the child wrote it but for the names it
// was handed, which it and the logged lines give in the user's terms. `paths` are walked once the sidecar is found,
// right before the start. Errors: "{sidecar} sidecar를 찾을 수 없습니다: {}", "{command} sidecar 실행 실패: {}" (a path
// that cannot be handed, with the walk's cause or "<path>: <system text>"; a text holding a NUL character, before any
// start), "No output from {command}", "Invalid JSON from {command}: {}", "{command} timed out after {n} s".
Result<json::Node> sidecar_reply(SidecarCall& call);

}  // namespace corvane::acquire
