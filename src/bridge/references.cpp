#include "bridge/references.hpp"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "bridge/handlers.hpp"
#include "bridge/images.hpp"
#include "core/file_names.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/atomic_files.hpp"
#include "platform/regular_files.hpp"

namespace corvane::bridge {

namespace fs = std::filesystem;

std::string image_extension_for_content_type(std::string_view content_type) {
  std::string lower = text::ascii_lower(content_type);
  if (lower.find("png") != std::string::npos) return "png";
  if (lower.find("webp") != std::string::npos) return "webp";
  if (lower.find("gif") != std::string::npos) return "gif";
  return "jpg";
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// 169.254.0.0/16 and fe80::/10, also written as an IPv4-mapped IPv6 address.
bool is_link_local(std::string_view ip) {
  if (auto colon = ip.rfind(':'); colon != std::string_view::npos && ip.find('.') != std::string_view::npos) {
    ip = ip.substr(colon + 1);  // ::ffff:a.b.c.d
  }
  if (ip.starts_with("169.254.")) return true;
  if (ip.find(':') == std::string_view::npos) return false;
  std::string_view first = ip.substr(0, ip.find(':'));
  if (first.empty() || first.size() > 4) return false;
  unsigned value = 0;
  for (char c : first) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return (value & 0xFFC0u) == 0xFE80u;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Download {
  long status = 0;
  std::string content_type;  // as the server sent it; empty when absent
  std::string body;
  // Set when the download failed: before the answer's head (`sending`) or while reading its body.
  std::optional<std::string> error;
  bool sending = true;
};

struct Transfer {
  std::string body;
  std::size_t max_bytes = 0;
  bool over_cap = false;
  bool link_local = false;
  CURL* curl = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // The body of a refused status is never needed: stop reading it at once.
  if (!is_success(status)) return CURL_WRITEFUNC_ERROR;
  if (t->body.size() + n > t->max_bytes) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

int before_request(void* user, char* peer_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (peer_ip != nullptr && is_link_local(peer_ip)) {
    t->link_local = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// One GET with a client of its own.
Download http_get(const std::string& url, const ReferenceDownloadLimits& limits) {
  init_curl_once();
  Download out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    out.error = "cannot start an HTTP client";
    return out;
  }
  Transfer t;
  t.max_bytes = limits.max_bytes;
  t.curl = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(FLOW_REFERENCE_USER_AGENT).c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &before_request);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  if (curl_off_t cap = static_cast<curl_off_t>(limits.max_bytes); cap > 0) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, cap);
  }

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (char* type = nullptr; curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    out.content_type = type;
  }
  if (rc == CURLE_OK) {
    out.body = std::move(t.body);
    return out;
  }
  // A final answer of another status than 2xx is reported as that status, whatever stopped the body.
  bool redirecting = out.status >= 300 && out.status <= 399;
  if (out.status != 0 && !is_success(out.status) && !redirecting) return out;
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(rc);
  if (t.link_local) {
    out.error = "link-local addresses are not fetched";
  } else if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    out.error = fmt::format("the body is larger than {} bytes", limits.max_bytes);
    out.sending = false;
  } else {
    out.error = std::move(text);
    out.sending = !is_success(out.status);
  }
  return out;
}

// Visible ASCII and tabs only; anything else reads as no content type.
bool is_plain_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

Result<ReferenceImages> save_reference_images(FlowBridgeState& state, std::string_view task_id,
                                              std::string_view job_id, const std::optional<std::string>& project_title,
                                              const std::vector<std::string>& urls,
                                              const ReferenceDownloadLimits& limits) {
  FlowBridgeConfig config;
  {
    std::lock_guard lock(state.mutex);
    config = state.config;
  }
  auto job = flow_job_folder(config, job_id, project_title);
  if (!job) return std::move(job).error();
  // Each task keeps its own references: a later task of the same job must not overwrite the files an
  // earlier, still pending task points at.
  std::string safe_id = file_names::sanitize_ascii_file_name(task_id);
  fs::path folder = *job / "refer" / safe_id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail(fmt::format("Failed to create Flow reference image directory: {}", ec.message()));

  ReferenceImages out;
  std::vector<std::pair<std::string, fs::path>> keys;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::size_t n = i + 1;
    Download download = http_get(urls[i], limits);
    if (download.error && download.sending) {
      return fail(fmt::format("Failed to download Flow reference image {}: {}", n, *download.error));
    }
    if (!download.error && !is_success(download.status)) {
      return fail(fmt::format("Failed to download Flow reference image {}: HTTP {} {}", n, download.status,
                              http_reason_phrase(download.status)));
    }
    if (download.error) return fail(fmt::format("Failed to read Flow reference image {}: {}", n, *download.error));
    if (download.body.empty()) return fail(fmt::format("Flow reference image {} is empty", n));
    std::string content_type =
        !download.content_type.empty() && is_plain_header_value(download.content_type) ? download.content_type : "image/jpeg";
    fs::path file = folder / fmt::format("refer{}.{}", n, image_extension_for_content_type(content_type));
    if (auto written = platform::write_file_atomic(file, download.body, platform::FileAccess::shared); !written) {
      return fail(fmt::format("Failed to save Flow reference image {}: {}", n, written.error().message));
    }
    std::string key = fmt::format("{}_refer{}", safe_id, n);
    out.urls.push_back(fmt::format("http://127.0.0.1:{}/reference-files/{}", config.port, key));
    out.paths.push_back(text::lossy_utf8(file.native()));
    keys.emplace_back(std::move(key), std::move(file));
  }

  std::lock_guard lock(state.mutex);
  for (auto& [key, path] : keys) {
    logf("[FlowBridge] saved Flow reference key={} path={}", key, text::lossy_utf8(path.native()));
    state.reference_files.insert_or_assign(key, std::move(path));
  }
  return out;
}

// ---- Routes ----

namespace {

FlowBridgeAnswer error_answer(std::string_view status, std::string_view message) {
  return FlowBridgeAnswer{write_json_response(status, Json{{"error", message}}), nullptr, 0};
}

FlowBridgeAnswer file_answer(platform::OpenedFile opened, std::string_view content_type) {
  return write_streamed_file_response(STATUS_OK, content_type, std::move(opened.stream), opened.size);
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

}  // namespace

FlowBridgeAnswer handle_reference_file(std::string_view key, FlowBridgeState& state) {
  fs::path path;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.reference_files.find(std::string(key));
    if (it == state.reference_files.end()) return error_answer(STATUS_NOT_FOUND, "Reference file not found");
    path = it->second;
  }
  auto opened = platform::open_regular_file(path);
  if (!opened) return error_answer(STATUS_NOT_FOUND, "Reference file not found");
  std::string name = text::lossy_utf8(path.filename().native());
  std::string_view type = name.ends_with(".png")    ? "image/png"
                          : name.ends_with(".webp") ? "image/webp"
                          : name.ends_with(".gif")  ? "image/gif"
                                                    : "image/jpeg";
  return file_answer(std::move(*opened), type);
}

FlowBridgeAnswer handle_output_file(std::string_view name, FlowBridgeState& state) {
  fs::path path;
  {
    std::lock_guard lock(state.mutex);
    auto folder = resolve_flow_output_dir(state.config);
    if (!folder) return error_answer(STATUS_UNAVAILABLE, folder.error().message);
    path = *folder / std::string(name);
  }
  std::optional<platform::OpenedFile> opened;
  if (is_served_output_name(name)) opened = platform::open_regular_file(path);
  if (!opened) return error_answer(STATUS_NOT_FOUND, "File not found");
  std::string_view type = name.ends_with(".png") ? "image/png" : name.ends_with(".webp") ? "image/webp" : "image/jpeg";
  return file_answer(std::move(*opened), type);
}

}  // namespace corvane::bridge
