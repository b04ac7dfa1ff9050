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
  // A reply that names no file leaves nothing to find or rename.
  const std::string downloaded = downloaded_path(reply);
  Result<Json> renamed = std::move(reply);
  if (!downloaded.empty()) {
    auto found = accepted_download(downloaded, call.handed);
    if (!found) {
      logf("[youtube_download] failed: {}", log_value(found.error().message, LOG_TEXT_MAX_BYTES));
      return std::move(found).error();
    }
    renamed = rename_download(std::move(*renamed), *found, args.file_name);
  }
  if (!renamed) return renamed;
  logf("[youtube_download] success path={}", log_value(downloaded_path(*renamed), LOG_TEXT_MAX_BYTES));
  return renamed;
}

Result<proc::MadeFile> accepted_download(const std::string& downloaded, const proc::HandedPaths& handed) {
  auto found = handed.made_file(downloaded);
  if (!found) return with_cause("다운로드한 영상 파일 확인 실패", found.error());
  return found;
}

Result<Json> rename_download(Json shown, const proc::MadeFile& download, const std::optional<std::string>& file_name) {
  if (!file_name) return shown;
  const std::string name = file_names::sanitize_ascii_file_name(text::trim(*file_name));
  // "." and ".." survive the sanitising but would name the folder itself or its parent.
  if (!file_names::is_plain_file_name(name)) return shown;
  // Renamed inside the folder held, where the download was found, whatever is done to its path meanwhile.
  const platform::HeldFolder& folder = *download.folder;
  const std::string& from_name = download.name;
  std::string target_name = name;
  if (auto extension = extension_of(from_name)) target_name = with_extension(name, *extension);
  if (target_name == from_name) return shown;

  const platform::EntryStatus source = platform::entry_status(folder, from_name, platform::Links::not_followed);
  const auto present = platform::entry_status(folder, target_name, platform::Links::not_followed);
  if (present.type == fs::file_type::directory) {
    return fail(fmt::format("기존 영상 파일 삭제 실패: {}", std::make_error_code(std::errc::is_a_directory).message()));
  }
  // Another name of the downloaded file itself (a hard link): renaming would change nothing.
  if (present.type != fs::file_type::not_found &&
      platform::entry_status(folder, target_name, platform::Links::followed).identity == source.identity) {
    return shown;
  }
  // rename(2) replaces a file at the target in one step, so a failure never loses the earlier file.
  if (auto moved = platform::rename_in(folder, from_name, target_name); !moved) {
    return fail(fmt::format("영상 파일 이름 변경 실패: {}", moved.error().message));
  }

  const std::string target = (fs::path(download.users).parent_path() / target_name).native();
  shown["download_path"] = target;
  shown["path"] = target;
  return shown;
}

}  // namespace corvane::acquire
