#include "acquire/youtube_sidecar.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/folder_entries.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::acquire {
namespace {

namespace fs = std::filesystem;

// The reply's verdict as both commands give it: the failure is logged as it came and answered cleaned.
Result<json::Node> judged(Result<json::Node> reply, std::string_view prefix) {
  if (!reply) return reply;
  auto checked = check_script_reply(std::move(*reply));
  if (!checked) {
    logf("{} failed: {}", prefix, log_value(checked.error().message, LOG_TEXT_MAX_BYTES));
    return fail(extract_error_message(checked.error().message));
  }
  return checked;
}

// The text of the member, "" when it is not a string.
std::string member_text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string downloaded_path(const Json& reply) {
  if (auto found = reply.find("download_path"); found != reply.end()) return member_text(*found);
  if (auto found = reply.find("path"); found != reply.end()) return member_text(*found);
  return {};
}

// The text after the last "." of a file name, when that "." is not its first character.
std::optional<std::string> extension_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string with_extension(const std::string& name, const std::string& extension) {
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return extension.empty() ? stem : stem + "." + extension;
}

}  // namespace

Result<json::Node> youtube_analyze(const YoutubeAnalyzeArgs& args) {
  return run_youtube_analyze(args, kChildTimeLimit);
}

Result<json::Node> run_youtube_analyze(const YoutubeAnalyzeArgs& args, std::chrono::seconds time_limit) {
  const std::string url(text::trim(args.url));
  logf("[youtube_analyze] start url={}", log_value(url, LOG_TEXT_MAX_BYTES));
  SidecarCall call;
  call.sidecar = "youtube_analyze";
  call.command = "youtube_analyze";
  call.args = {url};
  call.log_prefix = "[youtube_analyze]";
  call.time_limit = time_limit;
  auto reply = judged(sidecar_reply(call), "[youtube_analyze]");
  if (reply) log_line("[youtube_analyze] success");
  return reply;
}

Result<Json> youtube_download(const YoutubeDownloadArgs& args) {
  const std::string url(text::trim(args.url));
  const std::string output_dir(text::trim(args.output_dir.value_or("")));
  const std::string cookie_file(text::trim(args.cookie_file.value_or("")));
  logf("[youtube_download] start url={}", log_value(url, LOG_TEXT_MAX_BYTES));
  SidecarCall call;
  if (!output_dir.empty()) {
    logf("[youtube_download] output_dir={}", log_value(output_dir, LOG_TEXT_MAX_BYTES));
    // The sidecar made a missing folder itself; the walk makes it now, under the folder it holds.
    call.paths.push_back({"--output-dir", output_dir, PathArg::Kind::folder});
  }
  if (!cookie_file.empty()) {
    logf("[youtube_download] cookie_file={}", log_value(cookie_file, LOG_TEXT_MAX_BYTES));
    call.paths.push_back({"--cookies", cookie_file, PathArg::Kind::page_file});
  }

  // No time limit: a long video on a slow line legitimately takes hours.
  call.sidecar = "youtube_analyze";
  call.command = "youtube_download";
  call.args = {"--download", url};
  call.log_prefix = "[youtube_download]";
  auto shown = judged(sidecar_reply(call), "[youtube_download]");
  if (!shown) return std::move(shown).error();
  // Its path members may be rewritten: the reply, a few members, becomes a value of its own.
  Json reply = json::to_json(*shown);
  const std::string downloaded = downloaded_path(reply);
  auto renamed = rename_download(std::move(reply), downloaded, args.file_name, call.handed);
  if (!renamed) return renamed;
  logf("[youtube_download] success path={}", log_value(downloaded_path(*renamed), LOG_TEXT_MAX_BYTES));
  return renamed;
}

Result<Json> rename_download(Json shown, const std::string& downloaded, const std::optional<std::string>& file_name,
                             const proc::HandedPaths& handed) {
  if (!file_name) return shown;
  const std::string name = file_names::sanitize_ascii_file_name(text::trim(*file_name));
  // "." and ".." survive the sanitising but would name the folder itself or its parent.
  if (!file_names::is_plain_file_name(name)) return shown;
  // A NUL would cut the path short in every file call: it names no file of ours.
  if (downloaded.empty() || downloaded.find('\0') != std::string::npos) return shown;
  const fs::path from(downloaded);
  const fs::path from_folder = from.has_parent_path() ? from.parent_path() : fs::path(".");

  // Renamed inside the folder held: the one the sidecar was handed when the file lies in that very folder,
  // else the folder it names, walked to (another user's link on the way is not followed).
  std::shared_ptr<const platform::HeldFolder> folder;
  std::string users_folder;
  if (const proc::HandedFolder* given = handed.folder_named(from_folder)) {
    folder = given->held;
    users_folder = given->users;
  } else {
    auto walked = platform::walk_to_folder(from_folder);
    if (!walked) {
      if (walked.error().refused) return with_cause("영상 파일 이름 변경 실패", walked.error());
      return shown;  // no such folder, so no such file
    }
    folder = std::make_shared<const platform::HeldFolder>(std::move(*walked));
    users_folder = from.parent_path().native();
  }
  const std::string from_name = from.filename().native();
  const platform::EntryStatus source = platform::entry_status(*folder, from_name, platform::Links::followed);
  if (source.type != fs::file_type::regular) return shown;

  std::string target_name = name;
  if (auto extension = extension_of(from_name)) target_name = with_extension(name, *extension);
  if (target_name == from_name) return shown;

  const auto present = platform::entry_status(*folder, target_name, platform::Links::not_followed);
  if (present.type == fs::file_type::directory) {
    return fail(fmt::format("기존 영상 파일 삭제 실패: {}", std::make_error_code(std::errc::is_a_directory).message()));
  }
  // Another name of the downloaded file itself (a hard link): renaming would change nothing.
  if (present.type != fs::file_type::not_found &&
      platform::entry_status(*folder, target_name, platform::Links::followed).identity == source.identity) {
    return shown;
  }
  // rename(2) replaces a file at the target in one step, so a failure never loses the earlier file.
  if (auto moved = platform::rename_in(*folder, from_name, target_name); !moved) {
    return fail(fmt::format("영상 파일 이름 변경 실패: {}", moved.error().message));
  }

  const std::string target = (fs::path(users_folder) / target_name).native();
  shown["download_path"] = target;
  shown["path"] = target;
  return shown;
}

}  // namespace corvane::acquire
