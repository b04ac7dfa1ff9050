#include "shopping/blur.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "config/own_folders.hpp"
#include "platform/regular_files.hpp"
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
    const Json& value = *reply;
    if (value.is_object() && value.contains("success") && value["success"].is_boolean() &&
        value["success"].get<bool>()) {
      return std::move(*reply);
    }
    // An empty `error` is the sidecar's own word and is passed on as it is.
    return fail(reply_error(*reply).value_or(std::string(kDefaultFailure)));
  }
  if (last_stdout) {
    if (auto reply = proc::parse_json_line(*last_stdout)) {
      if (auto error = reply_error(*reply)) return fail(std::move(*error));
    }
  }
  if (last_stderr) return fail(*last_stderr);
  return fail(std::string(kDefaultFailure));
}

Result<Json> shopping_blur_video_subtitle_area(const BlurArgs& args) {
  auto path = checked_video_path(args.path);
  if (!path) return std::move(path).error();
  // The sidecar puts its output beside the input it is handed, so it must be handed the video's own name,
  // and it opens that name itself. Just before it starts the name must give a file it can read to its end
  // (not a FIFO put there since the check) and none of the program's own; that file is held open, and
  // while the sidecar runs the name must keep leading to it. A name given to anything else (a FIFO that
  // would hold the sidecar for ever, a link to a file of ours) ends the sidecar and the call. What is left:
  // a sidecar that opens the name in the moment between a swap and our next look reads what is there, but
  // its answer is never taken.
  const auto opened = config::open_page_file(*path);
  if (!opened) return fail(std::string(kDefaultFailure));
  const auto still_the_video = [&path, handle = opened->handle] { return platform::still_names(*path, *handle); };
  if (!still_the_video()) return fail(std::string(kDefaultFailure));
  std::vector<std::string> argv{"--shopping-blur-subtitle-area", "--input", *path};
  for (std::string& arg : blur_settings_args(args)) argv.push_back(std::move(arg));
  auto ran = proc::run_sidecar(kSidecar, std::move(argv), {}, still_the_video);
  if (!ran) {
    return fail(ran.error().not_found ? fmt::format("media_bridge 사이드카를 찾을 수 없습니다: {}", ran.error().message)
                                      : fmt::format("자막 제거 사이드카 실행 실패: {}", ran.error().message));
  }
  // Whatever the sidecar said came from reading another file than the video: not even its failure text
  // is passed on.
  if (ran->end.stopped || !still_the_video()) return fail(std::string(kDefaultFailure));
  return judge_blur_run(ran->end.succeeded(), ran->last_stdout, ran->last_stderr);
}

}  // namespace corvane::shopping
