/*
 * Serves local files to the web view under LOCAL_FILE_SCHEME. On the event-loop thread
 * answer_request checks the admit rule, answers preflights and parses the URI. It then hands the
 * file work to serve on the blocking pool, which opens the file once, refuses it inside the
 * refused folders and builds an Answer. finish, posted back to the event-loop thread, turns that
 * Answer into the response.
 */
#include "shell/wkg.local_files.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/own_folders.hpp"
#include "core/byte_range.hpp"
#include "core/runtime.hpp"
#include "platform/regular_files.hpp"
#include "platform/walked_paths.hpp"
#include "shell/toolkit_guard.hpp"

namespace corvane::shell::wkg {

namespace fs = std::filesystem;

namespace {

// Shared by every request of one web context: created in register_local_files, freed by the
// scheme's destroy notify, and read by pointer from the blocking jobs.
struct Protocol {
  LocalFileAdmits admits;
  std::vector<fs::path> refused;  // never served, whatever lies below them
};

// A bounded range is read into memory, at most this much at once; the player asks for the rest.
constexpr std::uint64_t MAX_BOUNDED_RANGE = 16u << 20;

struct Answer {
  guint status = 200;
  const char* reason = "OK";
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  GInputStream* stream = nullptr;  // owned
  gint64 length = 0;
};

// Lower-cases the extension in ASCII, so "clip.MP4" matches ".mp4" and gets video/mp4; an unlisted
// extension, or none, falls through to the default below.
std::string content_type(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  static const std::pair<const char*, const char*> types[]{
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".mov", "video/quicktime"},
      {".mkv", "video/x-matroska"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/opus"},
      {".flac", "audio/flac"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".srt", "text/plain; charset=utf-8"},
      {".vtt", "text/vtt"},
  };
  for (const auto& [e, type] : types) {
    if (ext == e) return type;
  }
  // Never a type the engine would run as a document.
  return "application/octet-stream";
}

// An empty memory stream with length 0, so even a refusal gives finish a stream to release.
Answer status_only(guint status, const char* reason) {
  Answer a;
  a.status = status;
  a.reason = reason;
  a.content_type = "text/plain; charset=utf-8";
  a.stream = g_memory_input_stream_new();
  return a;
}

// A stream of the open file from `offset` on, with a descriptor of its own.
GInputStream* file_stream(const platform::OpenedFile& opened, std::uint64_t offset) {
  // A duplicate descriptor, close-on-exec, so the stream's offset and closing are its own and
  // leave the opened file's handle alone.
  const int fd = ::fcntl(opened.handle->native(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);  // which closes it from here on
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    g_object_unref(stream);
    return nullptr;
  }
  return stream;
}

// Blocking pool: everything that touches the file system. The file is opened once, and what is checked
// (a regular file, outside the program's own folders) is what is served.
Answer serve(const std::vector<fs::path>& refused, const std::string& requested, const std::string& range_header) {
  auto opened = platform::open_walked_file(requested);
  if (!opened) {
    // A path the walk refuses is refused, and so is a file that is there but may not be read; anything
    // else is not found.
    if (opened.error().refused) return status_only(403, "Forbidden");
    const auto type = platform::walked_file_type(requested);
    return !type || *type == fs::file_type::regular ? status_only(403, "Forbidden") : status_only(404, "Not Found");
  }
  // Checked against the location the walk opened, not the requested text, so what is refused is
  // the file that would be served.
  if (config::in_own_folder(opened->location, refused)) return status_only(403, "Forbidden");
  const std::uint64_t size = opened->size;

  Answer a;
  a.content_type = content_type(opened->location);
  // Kept on the 200 and 206 answers so the player knows it may seek; the 416 below replaces a and
  // goes without it.
  a.headers.emplace_back("Accept-Ranges", "bytes");
  ByteRange range;
  switch (parse_byte_range(range_header, size, range)) {
    case ByteRangeResult::none:
      a.stream = file_stream(*opened, 0);
      if (a.stream == nullptr) return status_only(500, "Internal Server Error");
      a.length = static_cast<gint64>(size);
      return a;
    case ByteRangeResult::unsatisfiable:
      a = status_only(416, "Range Not Satisfiable");
      a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return a;
    case ByteRangeResult::ok:
      break;
  }
  a.status = 206;
  a.reason = "Partial Content";
  // A range ending before the last byte is bounded; bytes=500- on a 1000-byte file (500-999)
  // reaches it and is streamed from offset 500 uncapped.
  if (range.last + 1 < size) {
    // A bounded range: hand over exactly those bytes.
    range.last = std::min(range.last, range.first + MAX_BOUNDED_RANGE - 1);
    const std::size_t want = static_cast<std::size_t>(range.last - range.first + 1);
    std::string bytes(want, '\0');
    // Read through the opened file's own stream; a failed or short read answers 500 rather than a
    // body shorter than the Content-Length sent.
    std::istream& in = *opened->stream;
    in.seekg(static_cast<std::streamoff>(range.first));
    in.read(bytes.data(), static_cast<std::streamsize>(want));
    if (!in || static_cast<std::size_t>(in.gcount()) != want) return status_only(500, "Internal Server Error");
    // The string moves to the heap and GBytes frees it when the memory stream lets go of the
    // bytes, so they are not copied again.
    auto* held = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    a.stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
  } else {
    a.stream = file_stream(*opened, range.first);
    if (a.stream == nullptr) return status_only(500, "Internal Server Error");
  }
  a.length = static_cast<gint64>(range.last - range.first + 1);
  a.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                              "/" + std::to_string(size));
  return a;
}

// Event-loop thread; releases answer.stream. CORS headers are added only with an origin, so the
// refusals that pass "" carry none.
void finish(WebKitURISchemeRequest* request, Answer answer, const std::string& allow_origin) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(answer.stream, answer.length);
  g_object_unref(answer.stream);
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(answer.length).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    // Lets a cross-origin page send Range past the preflight and read Content-Range from script;
    // Vary marks the answer as depending on Origin.
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Range, Accept-Ranges, Content-Length");
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The path of "corvane-file://localhost/<percent-encoded absolute path>".
std::optional<std::string> requested_path(const char* uri) {
  std::string_view rest = uri != nullptr ? uri : "";
  const std::string prefix = std::string(LOCAL_FILE_SCHEME) + "://localhost/";
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  gchar* path = g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), nullptr);
  if (path == nullptr) return std::nullopt;  // an escaped NUL
  std::string out = path;
  g_free(path);
  if (out.empty() || out.front() != '/') return std::nullopt;
  return out;
}

// Event-loop thread. The admit check comes first; any method but OPTIONS, HEAD included, goes on
// to serve as a read.
void answer_request(WebKitURISchemeRequest* request, const Protocol* protocol) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header != nullptr ? origin_header : "";
  if (!protocol->admits(webkit_uri_scheme_request_get_web_view(request), origin)) {
    finish(request, status_only(403, "Forbidden"), "");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_strcmp0(method, "OPTIONS") == 0) {
    Answer preflight = status_only(204, "No Content");
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    finish(request, std::move(preflight), origin);
    return;
  }
  const auto path = requested_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish(request, status_only(404, "Not Found"), origin);
    return;
  }
  const char* range_header = headers != nullptr ? soup_message_headers_get_one(headers, "Range") : nullptr;
  // Keeps the request alive across the blocking job until the posted closure has finished it and
  // drops this reference.
  g_object_ref(request);
  runtime::spawn_blocking(
      [protocol, request, path = *path, range = std::string(range_header ? range_header : ""), origin]() {
        // The Answer sits behind a shared_ptr so every copy of the posted closure shares one, and
        // finish releases its stream once.
        auto answer = std::make_shared<Answer>(serve(protocol->refused, path, range));
        runtime::post_to_main([request, answer, origin]() {
          finish(request, std::move(*answer), origin);
          g_object_unref(request);
        });
      });
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  // A request that fails this way is answered 500.
  constexpr ToolkitGuard guarded{"local-files", "ended abnormally"};
  // Logs a failure as "[local-files] a request ended abnormally: why" before the 500 below, which
  // carries no CORS headers.
  if (!guarded("a request", [&] { answer_request(request, static_cast<const Protocol*>(data)); })) {
    finish(request, status_only(500, "Internal Server Error"), "");
  }
}

// Resolves links and dots in the part of the folder that exists; on error the folder is kept as
// given.
fs::path canonical_or_self(const fs::path& folder) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(folder, ec);
  return ec ? folder : out;
}

}  // namespace

// Event-loop thread, once per context. The context owns the Protocol through the destroy notify;
// the engine's data and cache directories join the refused folders.
void register_local_files(WebKitWebContext* context, LocalFileAdmits admits) {
  auto* protocol = new Protocol{std::move(admits), config::own_folders()};
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  for (const gchar* folder : {webkit_website_data_manager_get_base_data_directory(data),
                              webkit_website_data_manager_get_base_cache_directory(data)}) {
    if (folder != nullptr && *folder != '\0') protocol->refused.push_back(canonical_or_self(folder));
  }
  webkit_web_context_register_uri_scheme(context, LOCAL_FILE_SCHEME, on_request, protocol,
                                         [](gpointer p) { delete static_cast<Protocol*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure so secure pages may load from it, and CORS-enabled so the Access-Control headers
  // finish sends are honoured.
  webkit_security_manager_register_uri_scheme_as_secure(security, LOCAL_FILE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, LOCAL_FILE_SCHEME);
}

}  // namespace corvane::shell::wkg
