#include "bridge/references.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "bridge/answers.hpp"
#include "bridge/handlers.hpp"
#include "bridge/images.hpp"
#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::bridge {

namespace fs = std::filesystem;

namespace {

// The reference image's number in the first slot.
constexpr net::DownloadFailureTexts kReferenceFailures{
    "Failed to download Flow reference image {}: {}", "Failed to download Flow reference image {}: HTTP {}",
    "Failed to read Flow reference image {}: {}",     "Flow reference image {} is empty",
    "Failed to save Flow reference image {}: {}",     "Failed to save Flow reference image {}: {}",
};

}  // namespace

std::string image_extension_for_content_type(std::string_view content_type) {
  std::string lower = text::ascii_lower(content_type);
  if (lower.find("png") != std::string::npos) return "png";
  if (lower.find("webp") != std::string::npos) return "webp";
  if (lower.find("gif") != std::string::npos) return "gif";
  return "jpg";
}

net::HttpOptions reference_download_options() {
  net::HttpOptions options;
  options.user_agent = std::string(FLOW_REFERENCE_USER_AGENT);
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(120);
  options.max_body_bytes = 26'214'400;
  options.max_redirects = 5;
  return options;
}

Result<ReferenceImages> save_reference_images(FlowBridgeState& state, std::string_view task_id, std::string_view job_id,
                                              const std::optional<std::string>& project_title,
                                              const json::StringList& urls, const net::HttpOptions& options) {
  FlowBridgeConfig config;
  {
    FlowBridgeLock lock(state);
    config = state.config;
  }
  auto job = flow_job_folder(config, job_id, project_title);
  if (!job) return std::move(job).error();
  // Each task keeps its own references: a later task of the same job must not overwrite the files an
  // earlier, still pending task points at.
  std::string safe_id = file_names::sanitize_ascii_file_name(task_id);
  const fs::path folder = job->path / "refer" / safe_id;
  auto made =
      platform::walk_to_folder(job->output, fs::path(job->name) / "refer" / safe_id, platform::MissingFolders::create);
  if (!made) return fail(fmt::format("Failed to create Flow reference image directory: {}", made.error().message));

  auto client = net::HttpClient::create(options);
  if (!client) return fail(fmt::format(fmt::runtime(kReferenceFailures.request), 1, client.error().message));
  ReferenceImages out;
  std::vector<std::pair<std::string, fs::path>> keys;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::size_t n = i + 1;
    auto download = client->get(urls[i]);
    if (!download) return net::download_error(kReferenceFailures, download.error(), n);
    if (download->body.empty()) return fail(fmt::format(fmt::runtime(kReferenceFailures.empty), n));
    std::string content_type = !download->content_type.empty() && net::is_valid_header_value(download->content_type)
                                   ? download->content_type
                                   : "image/jpeg";
    const std::string name = fmt::format("refer{}.{}", n, image_extension_for_content_type(content_type));
    fs::path file = folder / name;
    if (auto written = platform::write_file_atomic(*made, name, download->body, platform::FileAccess::shared);
        !written) {
      return fail(fmt::format(fmt::runtime(kReferenceFailures.file_write), n, written.error().message));
    }
    std::string key = fmt::format("{}_refer{}", safe_id, n);
    out.urls.push_back(fmt::format("http://127.0.0.1:{}/reference-files/{}", config.port, key));
    out.paths.push_back(text::lossy_utf8(file.native()));
    keys.emplace_back(std::move(key), std::move(file));
  }

  FlowBridgeLock lock(state);
  for (auto& [key, path] : keys) {
    logf("[FlowBridge] saved Flow reference key={} path={}", key, log_value(text::lossy_utf8(path.native())));
    state.reference_files.insert_or_assign(key, std::move(path));
  }
  return out;
}

// ---- File routes ----

namespace {

FlowBridgeAnswer file_answer(platform::OpenedFile opened, std::string_view content_type, const CorsGrant& cors) {
  return write_streamed_file_response(STATUS_OK, content_type, std::move(opened.stream), opened.size, cors);
}

// The kinds of file the output folder serves; anything else there is not the bridge's to hand out.
bool is_served_output_name(std::string_view name) {
  if (name.empty() || name.starts_with('.')) return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension = text::ascii_lower(name.substr(dot));
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp" ||
         extension == ".gif";
}

// The regular file `name` in `folder`, never through a link; what is not served is answered as missing,
// and when it is a link the walk refuses (another user's, or any in or below a folder others may change),
// the walk's log line says why.
std::optional<platform::OpenedFile> open_served(const platform::HeldFolder& folder, const std::string& name) {
  auto opened = platform::open_regular_file(folder, name);
  if (!opened) (void)platform::link_followed_in(folder, name);
  return opened;
}

}  // namespace

FlowBridgeAnswer handle_reference_file(std::string_view key, FlowBridgeState& state, const CorsGrant& cors) {
  fs::path path;
  {
    FlowBridgeLock lock(state);
    auto it = state.reference_files.find(std::string(key));
    if (it == state.reference_files.end()) return error_answer(STATUS_NOT_FOUND, FLOW_REFERENCE_FILE_NOT_FOUND, cors);
    path = it->second;
  }
  // Stored as written, but the folders on the way may have been changed since by whoever may write there.
  auto folder = platform::walk_to_folder(path.parent_path());
  std::optional<platform::OpenedFile> opened;
  if (folder) opened = open_served(*folder, path.filename().native());
  if (!opened) return error_answer(STATUS_NOT_FOUND, FLOW_REFERENCE_FILE_NOT_FOUND, cors);
  std::string name = text::lossy_utf8(path.filename().native());
  std::string_view type = name.ends_with(".png")    ? "image/png"
                          : name.ends_with(".webp") ? "image/webp"
                          : name.ends_with(".gif")  ? "image/gif"
                                                    : "image/jpeg";
  return file_answer(std::move(*opened), type, cors);
}

FlowBridgeAnswer handle_output_file(std::string_view name, FlowBridgeState& state, const CorsGrant& cors) {
  FlowBridgeConfig config;
  {
    FlowBridgeLock lock(state);
    config = state.config;
  }
  // The folder check reads the disk: outside the lock. The file is opened in the folder walked to, so no
  // link on the way leads the route (open to every local process) into a folder of the user's elsewhere.
  auto folder = open_flow_output_dir(config);
  if (!folder) return error_answer(STATUS_UNAVAILABLE, folder.error().message, cors);
  std::optional<platform::OpenedFile> opened;
  if (is_served_output_name(name)) opened = open_served(*folder, std::string(name));
  if (!opened) return error_answer(STATUS_NOT_FOUND, FLOW_FILE_NOT_FOUND, cors);
  std::string_view type = name.ends_with(".png") ? "image/png" : name.ends_with(".webp") ? "image/webp" : "image/jpeg";
  return file_answer(std::move(*opened), type, cors);
}

}  // namespace corvane::bridge
