#include "bridge/images.hpp"

#include <system_error>
#include <unordered_set>

#include "bridge/answers.hpp"
#include "bridge/handlers.hpp"
#include "bridge/queue.hpp"
#include "bridge/records.hpp"
#include "config/build_config.hpp"
#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "platform/folder_entries.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/staged_leftovers.hpp"
#include "platform/unicode.hpp"

namespace corvane::bridge {

namespace fs = std::filesystem;

// The prefix is rebuilt from the build config's host on each call.
std::string flow_image_url_prefix() { return fmt::format("https://{}/image/", config::build_config().flow_image_host); }

std::optional<bool> is_accepted_result_url(std::optional<std::string_view> url) {
  // nullopt means only a missing URL; callers treat it as not accepted through value_or(false).
  if (!url) return std::nullopt;
  return url->starts_with("file://") || url->starts_with(flow_image_url_prefix());
}

Result<platform::HeldFolder> open_flow_output_dir(const FlowBridgeConfig& config) {
  // A missing or blank setting is refused before any disk access.
  if (!config.output_dir || text::is_blank(*config.output_dir)) return fail(std::string(FLOW_OUTPUT_DIR_MISSING));
  const std::string trimmed(text::trim(*config.output_dir));
  auto held = platform::walk_to_folder(fs::path(trimmed));
  if (held) return held;
  // When the walk reports refused, its error is kept as the cause of the gone text.
  if (held.error().refused) return with_cause(FLOW_OUTPUT_DIR_GONE, held.error());
  // Only the failure needs to know what, if anything, bears the name.
  auto checked =
      platform::check_walked_path(trimmed, fs::file_type::directory, FLOW_OUTPUT_DIR_GONE, FLOW_OUTPUT_DIR_NOT_FOLDER);
  // If the check passes even though the walk failed, the generic gone text is returned. Otherwise
  // the check's own, more specific error is returned.
  return checked ? fail(std::string(FLOW_OUTPUT_DIR_GONE)) : std::move(checked).error();
}

Result<FlowJobFolder> flow_job_folder(const FlowBridgeConfig& config, std::string_view job_id,
                                      const std::optional<std::string>& project_title) {
  auto output = open_flow_output_dir(config);
  if (!output) return std::move(output).error();
  // The sanitised title is used first. An absent title, or one that sanitises to nothing, falls
  // back to the sanitised job id, and either name gets the "flow-" prefix.
  std::string name = project_title ? file_names::sanitize_folder_name(*project_title) : std::string();
  if (name.empty()) name = file_names::sanitize_folder_name(job_id);
  name.insert(0, "flow-");
  // The path is rebuilt from the trimmed setting and used only for names in logs and URLs. The
  // held folder in `output` is what later writes go through.
  fs::path path = fs::path(std::string(text::trim(*config.output_dir))) / name;
  return FlowJobFolder{std::move(*output), std::move(name), std::move(path)};
}

Result<DecodedImage> decode_image_data_url(std::string_view data_url) {
  auto parsed = url::parse_data_url(data_url);
  if (!parsed) return std::move(parsed).error();
  auto unsupported = [&] { return fail(fmt::format("Unsupported Flow image data URL prefix: {}", parsed->header)); };
  constexpr std::string_view image = "image/";
  if (!parsed->media_type.starts_with(image)) return unsupported();
  std::string_view subtype = std::string_view(parsed->media_type).substr(image.size());
  auto subtype_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-'; };
  // The scan stops at the first character outside lower-case letters, digits, "+" and "-". A
  // subtype such as "svg+xml" passes the scan whole and is then refused below.
  std::size_t end = 0;
  while (end < subtype.size() && subtype_char(subtype[end])) ++end;
  subtype = subtype.substr(0, end);
  // The page's type becomes the file's extension in the user's folder: only plain raster images, never
  // a type that a file manager would open as a document or run (html, svg, desktop entries, scripts).
  std::string extension;
  // Both jpg and jpeg are saved with the .jpg extension.
  if (subtype == "jpg" || subtype == "jpeg") {
    extension = "jpg";
  } else if (subtype == "png" || subtype == "webp" || subtype == "gif") {
    extension = subtype;
  } else {
    return unsupported();
  }
  // A data URL without the base64 flag is refused even when its type is allowed.
  if (!parsed->base64) return fail("Flow image data URL must be base64 encoded");
  auto bytes = url::data_url_bytes(*parsed);
  if (!bytes) return fail(fmt::format("Invalid Flow image base64: {}", bytes.error().message));
  if (bytes->empty()) return fail("Flow image data is empty");
  return DecodedImage{std::move(*bytes), std::move(extension)};
}

std::string normalize_reference_url(std::string_view url) {
  // The query and fragment are cut, backslashes become slashes and the text is lower-cased. So
  // "C:\Ref\A.PNG?x=1" and "c:/ref/a.png" compare equal.
  url = url.substr(0, url.find_first_of("?#"));
  std::string out(url);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return platform::to_lower_unicode(out);
}

std::vector<std::string> reference_name_keys(std::string_view url) {
  std::string normalized = normalize_reference_url(url);
  std::string_view rest = normalized;
  std::string_view last;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The key comes from the last non-empty segment, so a trailing slash is skipped.
  // ".../refs/a.png/" gives "a.png" and "a", and "a.b.png" gives "a.b.png" and "a.b".
  if (last.empty()) return {};
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {std::string(last)};
  return {std::string(last), std::string(last.substr(0, dot))};
}

// The tests run from strict to loose. First, any URL of the bridge's own reference route. Second,
// an exact match after normalising against the task's reference URLs and paths. Third, a shared
// name key. So a result "x/a.png" matches a reference ".../a.jpg", since both yield "a".
bool is_reference_image_result(const FlowBridgeTask& task, std::string_view url) {
  std::string normalized = normalize_reference_url(url);
  if (normalized.find("/reference-files/") != std::string::npos) return true;
  for (const auto* list : {&task.reference_image_urls, &task.reference_image_paths}) {
    for (const std::string& entry : *list) {
      std::string other = normalize_reference_url(entry);
      // Empty entries are skipped so that an empty normalised result never matches one.
      if (!other.empty() && other == normalized) return true;
    }
  }
  std::vector<std::string> keys = reference_name_keys(url);
  if (keys.empty()) return false;
  std::unordered_set<std::string> entry_keys;
  for (const auto* list : {&task.reference_image_urls, &task.reference_image_paths}) {
    for (const std::string& entry : *list) {
      for (std::string& key : reference_name_keys(entry)) entry_keys.insert(std::move(key));
    }
  }
  for (const std::string& key : keys) {
    if (entry_keys.count(key)) return true;
  }
  return false;
}

std::size_t remove_leftover_flow_temporaries(const FlowBridgeConfig& config) {
  auto output = open_flow_output_dir(config);
  // Without a usable output folder nothing is removed and 0 is returned.
  if (!output) return 0;
  // Only in the folders the bridge makes, reached from the folder held and never through a link: the
  // output folder is the user's (often Downloads), and its path comes from a settings file the page sets.
  std::size_t removed = 0;
  // Staged files are removed in each flow- job folder and in each task folder under its "refer"
  // folder, and the counts are summed.
  for (const platform::HeldFolder& job : platform::folders_in(*output, "flow-")) {
    removed += platform::remove_staged_files_by_name(job);
    auto refer = platform::folder_in(job, "refer");
    if (!refer) continue;
    for (const platform::HeldFolder& task : platform::folders_in(*refer)) {
      removed += platform::remove_staged_files_by_name(task);
    }
  }
  return removed;
}

// ---- Complete and fail routes ----

namespace {

FlowBridgeAnswer task_answer(const FlowBridgeTask& task) { return json_answer(STATUS_OK, flow_task_to_json(task)); }

FlowBridgeAnswer task_not_found() { return error_answer(STATUS_NOT_FOUND, FLOW_TASK_NOT_FOUND); }

// The member when it is a JSON string, moved out of the body: a data URL may be tens of megabytes.
std::optional<std::string> take_string_member(Json& body, const char* key) {
  // A body that is not an object, or a member that is not a string, behaves as if the member were
  // absent.
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return std::move(it->get_ref<std::string&>());
}

// Both result fields are cleared, so the failed task carries no earlier result.
void fail_task(FlowBridgeTask& task, std::string error) {
  task.status = "failed";
  task.result_url.reset();
  task.result_data_url.reset();
  task.error = std::move(error);
}

FlowBridgeAnswer settle_failed(FlowTaskTable& tasks, const std::string& id, std::string error) {
  tasks.update(id, [&](FlowBridgeTask& task) { fail_task(task, std::move(error)); });
  // The task is read back after the update so the answer shows its stored state.
  return task_answer(tasks.at(id));
}

// The gate every completion ends at: an accepted URL completes the task, anything else fails it.
FlowBridgeAnswer settle_result(FlowTaskTable& tasks, const std::string& id, const std::optional<std::string>& final_url,
                               std::size_t data_url_bytes) {
  if (!is_accepted_result_url(final_url).value_or(false)) {
    FlowBridgeAnswer answer = settle_failed(tasks, id, std::string(FLOW_RESULT_UNUSABLE));
    const FlowBridgeTask& task = tasks.at(id);
    logf("[FlowBridge] local image save failed id={} job={} scene={} data_url_bytes={}", task.id,
         log_value(task.job_id), task.scene_id, data_url_bytes);
    return answer;
  }
  tasks.update(id, [&](FlowBridgeTask& task) {
    task.status = "completed";
    task.result_url = final_url;
    // The answer carries only the accepted URL, never the data URL.
    task.result_data_url.reset();
    task.error.reset();
  });
  const FlowBridgeTask& task = tasks.at(id);
  // Counting happens after the update, so this task is already counted as completed.
  JobTaskCounts counts = count_job_tasks(tasks, task.job_id);
  logf(
      "[FlowBridge] task completed id={} job={} scene={} has_url={} data_url_bytes={} remaining={}/{} "
      "(completed={}, failed={})",
      task.id, log_value(task.job_id), task.scene_id, task.result_url.has_value(), data_url_bytes, counts.remaining(),
      counts.total, counts.completed, counts.failed);
  log_job_all_done(task.job_id, counts);
  return task_answer(task);
}

// Where a decoded result was saved: its file URL, or nothing (the page's URL is used instead).
// `folder_error` is set when the output folder could not be used at all.
struct SavedResult {
  std::optional<std::string> file_url;
  std::optional<std::string> folder_error;
};

// No lock is held here: creating the folder and writing tens of megabytes must not stop other routes.
SavedResult save_result_file(const FlowBridgeConfig& config, const FlowBridgeTask& task, const DecodedImage& image) {
  auto job = flow_job_folder(config, task.job_id, task.project_title);
  if (!job) {
    logf("[FlowBridge] Flow output dir unavailable id={} err={}", task.id, job.error().message);
    // Only this failure sets folder_error. The caller fails the task with it when the page gave no
    // URL.
    return {std::nullopt, job.error().message};
  }
  auto made = platform::walk_to_folder(job->output, job->name, platform::MissingFolders::create);
  if (!made) {
    logf("[FlowBridge] failed to create local image dir id={} err={} (falling back to original URL)", task.id,
         made.error().message);
    // An empty SavedResult makes the caller fall back to the page's resultUrl; without one,
    // settle_result fails the task as unusable.
    return {};
  }
  const std::string name =
      fmt::format("scene_{}_{}.{}", task.scene_id, file_names::sanitize_ascii_file_name(task.id), image.extension);
  fs::path file = job->path / name;
  // The file is written through the held job folder *made, not through `file`, which is used only
  // for the log and the URL.
  if (auto written = platform::write_file_atomic(*made, name, image.bytes, platform::FileAccess::shared); !written) {
    logf("[FlowBridge] failed to write local image id={} path={} err={} (falling back to original URL)", task.id,
         log_value(text::lossy_utf8(file.native())), written.error().message);
    return {};
  }
  std::string uri = url::file_url_from_path(file.native());
  logf("[FlowBridge] saved local Flow image id={} path={} uri={}", task.id, log_value(text::lossy_utf8(file.native())),
       log_value(uri));
  return {std::move(uri), std::nullopt};
}

}  // namespace

FlowBridgeAnswer handle_complete_task(std::string_view id, std::string body, FlowBridgeState& state) {
  std::optional<std::string> result_url;
  std::optional<std::string> data_url;
  {
    // The raw body is freed right after parsing, and `parsed` ends at the close of this block once
    // both strings are moved out. So at most one copy of a large result is held at a time.
    Json parsed = read_json_value_body(body);
    std::string().swap(body);
    result_url = take_string_member(parsed, "resultUrl");
    data_url = take_string_member(parsed, "resultDataUrl");
  }
  // The size is recorded before data_url is released, for the log lines.
  const std::size_t data_url_bytes = data_url ? data_url->size() : 0;
  // The lock is taken twice, briefly: to look the task up and to settle it. Decoding and saving the
  // image happen outside it, so that a big result does not stop every other route.
  std::optional<Result<DecodedImage>> decoded;
  // Decoding runs before any lock, and the data URL text is dropped as soon as it is decoded.
  if (data_url) decoded.emplace(decode_image_data_url(*data_url));
  data_url.reset();

  const std::string key(id);
  FlowBridgeConfig config;
  FlowBridgeTask task;
  {
    FlowBridgeLock lock(state);
    const FlowBridgeTask* stored = state.tasks.find(key);
    // An unknown id answers 404, and any decoded image is discarded.
    if (stored == nullptr) return task_not_found();

    // This check runs before any saving, so a reported reference is failed without its data URL
    // being written.
    if (result_url && is_reference_image_result(*stored, *result_url)) {
      logf("[FlowBridge] rejected reference image result id={} job={} scene={} url={}", stored->id,
           log_value(stored->job_id), stored->scene_id, log_value(*result_url));
      return settle_failed(state.tasks, key, std::string(FLOW_REFERENCE_AS_RESULT));
    }
    // Saving the data URL falls back to the page's URL at every step; only without one does it fail the task.
    if (decoded && !*decoded) {
      const std::string err = log_value(decoded->error().message);
      if (!result_url) {
        logf("[FlowBridge] decode_image_data_url failed id={} err={} no fallback URL → marking task failed", key, err);
        return settle_failed(state.tasks, key, fmt::format("Flow image decode failed: {}", decoded->error().message));
      }
      logf("[FlowBridge] decode_image_data_url failed id={} err={} (falling back to provided resultUrl)", key, err);
      decoded.reset();
    }
    // With no data URL, or after a failed decode that has a page URL, the task settles at once
    // under this lock.
    if (!decoded) return settle_result(state.tasks, key, result_url, data_url_bytes);
    // Copies are taken because the table may change once the lock is released.
    config = state.config;
    task = *stored;
  }

  // This runs unlocked and may write tens of megabytes.
  SavedResult saved = save_result_file(config, task, **decoded);
  decoded.reset();

  FlowBridgeLock lock(state);
  // The job may have been cancelled while the image was being saved.
  if (state.tasks.find(key) == nullptr) return task_not_found();
  // The task fails with the folder's error text only when the folder is unusable and the page sent
  // no URL.
  if (saved.folder_error && !result_url) return settle_failed(state.tasks, key, std::move(*saved.folder_error));
  // A saved file URL takes precedence. After a soft save failure the page URL is used, and with
  // neither the task fails as unusable.
  return settle_result(state.tasks, key, saved.file_url ? saved.file_url : result_url, data_url_bytes);
}

FlowBridgeAnswer handle_fail_task(std::string_view id, const FlowBridgeRequest& request, FlowBridgeState& state) {
  Json body = read_json_value_body(request.body);
  // A missing or non-string error falls back to the default failure text.
  std::string error = take_string_member(body, "error").value_or(std::string(FLOW_TASK_FAILED_DEFAULT));
  const std::string key(id);
  FlowBridgeLock lock(state);
  const FlowBridgeTask* stored = state.tasks.find(key);
  if (stored == nullptr) return task_not_found();
  // A completed task is answered as it stands, so a late fail report cannot undo its result. Any
  // other status, including failed, is overwritten.
  if (stored->status == "completed") return task_answer(*stored);
  state.tasks.update(key, [&](FlowBridgeTask& task) {
    // Only status and error change here; the result fields are left as they are.
    task.status = "failed";
    task.error = std::move(error);
  });
  const FlowBridgeTask& task = state.tasks.at(key);
  // Counting happens after the update, so this task is already counted as failed.
  JobTaskCounts counts = count_job_tasks(state.tasks, task.job_id);
  logf("[FlowBridge] task failed id={} job={} scene={} error={} remaining={}/{} (completed={}, failed={})", task.id,
       log_value(task.job_id), task.scene_id, log_value(*task.error), counts.remaining(), counts.total,
       counts.completed, counts.failed);
  log_job_all_done(task.job_id, counts);
  return task_answer(task);
}

}  // namespace corvane::bridge
