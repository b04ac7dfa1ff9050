#include "shopping/blur.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "config/own_folders.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "proc/handed_paths.hpp"
#include "proc/reply.hpp"
#include "proc/run.hpp"
#include "shopping/support.hpp"

namespace corvane::shopping {

namespace {

constexpr std::string_view kSidecar = "media_bridge";
constexpr std::string_view kReplyName = "shopping subtitle remover";
constexpr std::string_view kDefaultFailure = "자막 제거에 실패했습니다.";

std::int32_t at_least(const std::optional<std::int32_t>& value, BlurSetting setting) {
  return value ? std::max(*value, setting.lowest) : setting.fallback;
}

// The reply's `error` when the line is a JSON object holding it as a string.
std::optional<std::string> reply_error(const Json& reply) {
  if (!reply.is_object() || !reply.contains("error") || !reply["error"].is_string()) return std::nullopt;
  return reply["error"].get<std::string>();
}

}  // namespace

std::vector<std::string> blur_settings_args(const BlurArgs& args) {
  const std::int32_t power =
      args.power ? std::clamp(*args.power, kBlurPower.lowest, kBlurHighestPower) : kBlurPower.fallback;
  return {"--x",      std::to_string(at_least(args.x, kBlurX)),
          "--y",      std::to_string(at_least(args.y, kBlurY)),
          "--width",  std::to_string(at_least(args.width, kBlurWidth)),
          "--height", std::to_string(at_least(args.height, kBlurHeight)),
          "--blur",   std::to_string(at_least(args.blur, kBlurStrength)),
          "--power",  std::to_string(power)};
}

Result<Json> judge_blur_run(bool completed, const std::optional<std::string>& last_stdout,
                            const std::optional<std::string>& last_stderr) {
  if (completed) {
    auto reply = proc::parse_child_json_reply(last_stdout, kReplyName);
    if (!reply) return std::move(reply).error();
    // A few members, of which the output path may be rewritten: a value of its own.
    Json value = json::to_json(*reply);
    if (value.is_object() && value.contains("success") && value["success"].is_boolean() &&
        value["success"].get<bool>()) {
      return value;
    }
    // An empty `error` is the sidecar's own word and is passed on as it is.
    return fail(reply_error(value).value_or(std::string(kDefaultFailure)));
  }
  if (last_stdout) {
    if (auto reply = proc::parse_json_line(*last_stdout)) {
      if (auto error = reply_error(*reply)) return fail(std::move(*error));
    }
  }
  if (last_stderr) return fail(*last_stderr);
  return fail(std::string(kDefaultFailure));
}

namespace {

// The private folder goes when the call ends: what the sidecar says it wrote there, by whatever name it
// gives the folder (the one it was handed, that name resolved), is put beside the video (replacing a file
// of its name there, a link not followed) and answered by its name there. A name relative to a folder it
// may have changed into, a file anywhere else (deeper in the private folder it would go with it) and
// anything that is not a file of the user's fail, saying why: success never names a file that was not
// put in place.
Result<Json> publish_output(Json reply, const proc::HandedPaths& handed, platform::StagedFile& input) {
  if (!reply.contains("output_path") || !reply["output_path"].is_string()) return reply;
  auto made = handed.made_file(reply["output_path"].get_ref<const std::string&>(), proc::MadeWhere::in_itself);
  if (!made) return with_cause(kDefaultFailure, made.error());
  if (auto published = input.publish_beside(made->name); !published) {
    return step_failure(kDefaultFailure, published.error());
  }
  reply["output_path"] = made->users;
  return reply;
}

}  // namespace

Result<Json> shopping_blur_video_subtitle_area(const BlurArgs& args) {
  auto path = checked_video_path(args.path);
  if (!path) return std::move(path).error();
  // The sidecar opens its input by name and writes its output beside it, so it never sees a name in the
  // video's folder, which another user may be able to swap. It gets the very file opened and checked here
  // (none of the program's own, not a FIFO) under the user's file name in a private folder made beside it,
  // reached through our open folder; what it writes there is moved out beside the video. What it says
  // (its failure, every string of its reply) names the video, and the folder it wrote in, as the user
  // knows them.
  const auto opened = config::open_page_file(*path);
  if (!opened) return step_failure(kDefaultFailure, opened.error());
  if (!opened->folder) return fail(std::string(kDefaultFailure));
  proc::HandedPaths handed;
  auto input = handed.file_beside(*opened, *path);
  // Neither a second name nor a link of the user's could be made, and nothing is copied in their place:
  // the user is told why, as the media itself is not at fault.
  if (!input) return with_cause(kDefaultFailure, input.error());
  std::vector<std::string> argv{"--shopping-blur-subtitle-area", "--input", (*input)->path().native()};
  for (std::string& arg : blur_settings_args(args)) argv.push_back(std::move(arg));
  auto ran = proc::run_sidecar(kSidecar, std::move(argv), std::make_shared<const proc::HandedPaths>(handed),
                               proc::TextForm::json);
  if (!ran) {
    return fail(ran.error().not_found ? fmt::format("media_bridge 사이드카를 찾을 수 없습니다: {}", ran.error().message)
                                      : fmt::format("자막 제거 사이드카 실행 실패: {}", ran.error().message));
  }
  auto judged = judge_blur_run(ran->end.succeeded(), ran->last_stdout, ran->last_stderr);
  if (!judged) return std::move(judged).error();
  return publish_output(std::move(*judged), handed, **input);
}

}  // namespace corvane::shopping
