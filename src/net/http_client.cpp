/*
 * Runs HTTP requests through one libcurl easy handle per HttpClient: GET into memory, downloads
 * into a staged file, and multipart POST. create sets the handle's lasting options once:
 * protocols, redirects, timeouts, TLS checks and the three callbacks. Each request builds a
 * Transfer on the stack, perform points the callbacks at it, and the outcome is read back from it
 * after the transfer. The header callback decides which head is the final answer, so a download
 * file is created only for a 2xx final answer. The body callback enforces the size cap and writes
 * to memory or to the file, and on_open_socket screens every address before a socket is opened.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <mutex>
#include <utility>

#include "core/text.hpp"

namespace corvane::net {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init runs once per process, before the first easy handle in create or the first
  // URL parse in url_host.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// One request's bookkeeping, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  // The most body bytes accepted; the chunk that would pass it stops the transfer.
  std::uint64_t cap = 0;
  bool any_status = false;  // a non-2xx answer is read like any other
  bool follow = true;       // redirects are followed

  // Where the exchange has got to. A head is the answer's only once it is neither informational (1xx)
  // nor a redirect that is being followed.
  bool location = false;
  bool head_done = false;
  // The final answer's status, set by take_answer_head.
  long status = 0;

  std::string body;                               // into memory
  const std::filesystem::path* target = nullptr;  // or into a file beside this
  const platform::HeldFolder* folder = nullptr;   // where `target` is a name in this folder
  platform::FileAccess access = platform::FileAccess::shared;
  // Created at the answer head only for a download with a 2xx answer; a staged file is removed
  // unless it is published.
  std::optional<platform::StagedFile> file;
  std::uint64_t received = 0;

  bool over_cap = false;
  std::optional<HttpFailure> file_failure;
  // Set by on_open_socket and reported only when connecting failed.
  std::optional<std::string_view> refused_address;

  // Called once the answer's head is complete. False stops the transfer.
  bool on_answer_head() {
    // A request into memory, or a non-2xx answer, needs no file; returning true lets on_body
    // decide about the status.
    if (target == nullptr || !is_success(status)) return true;
    auto created = folder != nullptr ? platform::StagedFile::create(*folder, *target, access)
                                     : platform::StagedFile::create(*target, access);
    if (!created) {
      file_failure = HttpFailure{HttpFailureKind::file_create, created.error().message, status};
      return false;
    }
    file.emplace(std::move(*created));
    return true;
  }

  void take_answer_head() {
    head_done = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }
};

// libcurl calls this for each header line of every head, 1xx and redirects included. Given
// "HTTP/1.1 302", a Location line and a blank line with redirects followed, that head is skipped;
// the next status line clears `location`, and its blank line takes the head as the answer.
// Returning anything other than n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->location = false;
  } else if (text::ascii_istarts_with(line, "location:")) {
    // 9 is the length of "location:"; an empty value does not count as a redirect, so such a 3xx
    // head is the answer.
    t->location = !text::trim(line.substr(9)).empty();
  } else if ((line == "\r\n" || line == "\n") && !t->head_done) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    bool informational = status < 200;
    bool followed = t->follow && status >= 300 && status <= 399 && t->location;
    if (!informational && !followed) {
      t->take_answer_head();
      if (!t->on_answer_head()) return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body means its head was the answer, even a 3xx with a location the client did not follow.
  if (!t->head_done) {
    t->take_answer_head();
    if (!t->on_answer_head()) return CURL_WRITEFUNC_ERROR;
  }
  // The body of a refused status is never needed: stop reading it at once.
  if (!t->any_status && !is_success(t->status)) return CURL_WRITEFUNC_ERROR;
  // With cap 1000, received 900 and a 200-byte chunk, the transfer stops and nothing of that chunk
  // is kept.
  if (t->received + n > t->cap) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (t->file) {
    if (auto written = t->file->write(std::string_view(data, n)); !written) {
      t->file_failure = HttpFailure{HttpFailureKind::file_write, written.error().message, t->status};
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    // A file, once created, takes every chunk; otherwise the body stays in memory.
    t->body.append(data, n);
  }
  return n;
}

// Every connection, the first and each one a redirect needs, passes here with the address it is about
// to reach; a refused address gets no socket, so nothing is sent to it.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // An address that ip_address_of cannot read as IP is refused outright.
  auto ip = platform::ip_address_of(&address->addr, address->addrlen);
  if (!ip) {
    t->refused_address = "only IP addresses are fetched";
    return CURL_SOCKET_BAD;
  }
  if (auto reason = refused_address_reason(*ip)) {
    t->refused_address = reason;
    return CURL_SOCKET_BAD;
  }
  int fd = platform::open_socket(address->family, address->socktype, address->protocol);
  // A failed open gives a negative descriptor, which libcurl sees as a bad socket.
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// A file part's reader: it sends exactly the size announced for the part, so a file that shrinks while
// it is sent breaks the upload off instead of leaving the server waiting for bytes that never come.
struct UploadFeed {
  std::istream* stream = nullptr;
  std::optional<std::uint64_t> size;
  std::uint64_t sent = 0;
};

// Each read is cut to the bytes still owed: with size 10, sent 8 and a 16384-byte buffer, 2 bytes
// are read, and the next call returns 0 to end the part. With no announced size, a short stream
// simply ends the part. The inner min keeps the subtraction from going below zero.
std::size_t on_upload_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* feed = static_cast<UploadFeed*>(user);
  std::uint64_t wanted = size * count;
  if (feed->size) wanted = std::min<std::uint64_t>(wanted, *feed->size - std::min(*feed->size, feed->sent));
  if (wanted == 0) return 0;
  feed->stream->read(buffer, static_cast<std::streamsize>(wanted));
  auto got = static_cast<std::uint64_t>(feed->stream->gcount());
  // A read that brings nothing while bytes are still owed means the file shrank, so the upload is
  // aborted.
  if (feed->stream->bad() || (got == 0 && feed->size)) return CURL_READFUNC_ABORT;
  feed->sent += got;
  return static_cast<std::size_t>(got);
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* feed = static_cast<UploadFeed*>(user);
  // Only absolute positions are supported; libcurl uses this to rewind a part before sending it
  // again.
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  // Clears the end-of-file state of an earlier pass so that seekg can work.
  feed->stream->clear();
  feed->stream->seekg(static_cast<std::streamoff>(offset));
  if (feed->stream->fail()) return CURL_SEEKFUNC_FAIL;
  // The count restarts from the new position so the size cap still holds.
  feed->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Needs "type/subtype" with both sides non-empty, valid header characters and no space or tab:
// "image/png" passes, while "image/" and "text/plain; charset=utf-8" fail.
bool is_media_type(std::string_view type) {
  std::size_t slash = type.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < type.size() && is_valid_header_value(type) &&
         type.find_first_of(" \t") == std::string_view::npos;
}

}  // namespace

// Lives behind a pointer, so moving the client never moves the error buffer or the resolve list
// that the handle points to.
struct HttpClient::Impl {
  CURL* curl = nullptr;
  HttpOptions options;
  Slist resolve;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Runs the request set up on the handle; `t` decides where the body goes.
  Result<HttpResponse, HttpFailure> perform(std::string_view url, Transfer& t) {
    // Cleared so that a message from an earlier request is not reported for this one.
    error[0] = '\0';
    t.curl = curl;
    // libcurl would read the URL only up to the NUL and fetch another address.
    if (url.find('\0') != std::string_view::npos)
      return HttpFailure{HttpFailureKind::request, "URL with a NUL character", 0};
    t.follow = options.follow_redirects;
    std::string url_text(url);
    curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
    // The callbacks write into `t`, which stays alive across the transfer because it belongs to
    // the caller.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
    CURLcode rc = curl_easy_perform(curl);

    HttpResponse out;
    // Status, type and final URL are read whatever the outcome was.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    if (char* type = nullptr; curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
      out.content_type = type;
    }
    if (char* last = nullptr; curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK && last != nullptr) {
      out.final_url = last;
    }
    // A file failure comes first: its abort makes rc an error whose text would hide the cause.
    if (t.file_failure) return std::move(*t.file_failure);
    if (rc != CURLE_OK) {
      if (t.over_cap)
        return HttpFailure{HttpFailureKind::body, fmt::format("the body is larger than {} bytes", t.cap), t.status};
      if (!t.head_done) {
        // The refused-address reason is used only when connecting failed, and the error buffer's
        // text is preferred over libcurl's generic message.
        std::string text = t.refused_address && rc == CURLE_COULDNT_CONNECT ? std::string(*t.refused_address)
                           : error[0] != '\0'                               ? std::string(error)
                                                                            : std::string(curl_easy_strerror(rc));
        return HttpFailure{HttpFailureKind::request, std::move(text), 0};
      }
      // A non-2xx head whose body on_body stopped ends up here as a status failure.
      if (!t.any_status && !is_success(t.status))
        return HttpFailure{HttpFailureKind::status, status_text(t.status), t.status};
      std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
      return HttpFailure{HttpFailureKind::body, std::move(text), t.status};
    }
    // A refused status with no body never reaches on_body, so the status is checked here as well.
    if (!t.any_status && !is_success(out.status)) {
      return HttpFailure{HttpFailureKind::status, status_text(out.status), out.status};
    }
    out.body = std::move(t.body);
    return out;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpOptions options) {
  // Checked before libcurl is touched at all.
  if (!is_valid_header_value(options.user_agent)) return fail("the user agent is not a valid header value");
  init_curl_once();
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return fail("cannot start an HTTP client");
  for (const std::string& entry : options.resolve) {
    // The first append creates the list and later ones return the same head, so the owner is set
    // only once; after a failure, Slist frees the entries added so far.
    curl_slist* grown = curl_slist_append(impl->resolve.get(), entry.c_str());
    if (grown == nullptr) return fail("cannot start an HTTP client");
    if (!impl->resolve) impl->resolve.reset(grown);
  }
  impl->options = std::move(options);
  const HttpOptions& o = impl->options;
  CURL* c = impl->curl;
  // Keeps libcurl from using signals, for instance for name-lookup timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A large body arrives in reads of curl's own size (the library's default is a sixth of it): five in six
  // of the reads and the waits before them are saved.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 100L * 1024);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl->error);
  // Only http and https, for the first URL and for every redirect target.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout.count()));
  if (o.low_speed) {
    // Aborts a transfer whose speed stays below the limit for the given time.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, o.low_speed->bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed->over.count()));
  }
  // The peer's certificate and its host name are both checked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
  // A proxy's CONNECT reply headers never reach on_header, so they cannot be taken for the
  // answer's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  // libcurl keeps a pointer to the list, which Impl owns for as long as the handle lives.
  if (impl->resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, impl->resolve.get());
  return HttpClient(std::move(impl));
}

Result<HttpResponse, HttpFailure> HttpClient::get(std::string_view url) {
  Transfer t;
  t.cap = impl_->options.max_body_bytes.value_or(DEFAULT_MEMORY_BODY_CAP);
  // Sets the method back to GET after any earlier POST on the same handle.
  curl_easy_setopt(impl_->curl, CURLOPT_HTTPGET, 1L);
  return impl_->perform(url, t);
}

Result<StagedDownload, HttpFailure> HttpClient::download_staged(std::string_view url,
                                                                const std::filesystem::path& target, bool keep_empty,
                                                                platform::FileAccess access) {
  // Both public overloads lead here; a null folder means `target` is a full path.
  return download_staged(url, nullptr, target, keep_empty, access);
}

Result<StagedDownload, HttpFailure> HttpClient::download_staged(std::string_view url,
                                                                const platform::HeldFolder& folder,
                                                                const std::filesystem::path& name, bool keep_empty,
                                                                platform::FileAccess access) {
  return download_staged(url, &folder, name, keep_empty, access);
}

Result<StagedDownload, HttpFailure> HttpClient::download_staged(std::string_view url,
                                                                const platform::HeldFolder* folder,
                                                                const std::filesystem::path& target, bool keep_empty,
                                                                platform::FileAccess access) {
  Transfer t;
  t.cap = impl_->options.max_body_bytes.value_or(DEFAULT_FILE_BODY_CAP);
  t.target = &target;
  t.folder = folder;
  t.access = access;
  curl_easy_setopt(impl_->curl, CURLOPT_HTTPGET, 1L);
  auto answer = impl_->perform(url, t);
  if (!answer) return std::move(answer).error();  // the staged file goes with `t`
  if (!t.file) {
    // A 2xx answer always opens the file at its head; without one nothing can be put in place.
    return HttpFailure{HttpFailureKind::file_create, "no answer head", answer->status};
  }
  // An empty body fails unless keep_empty is set, and the staged file goes with `t`.
  if (t.received == 0 && !keep_empty) return HttpFailure{HttpFailureKind::empty, "the body is empty", answer->status};
  return StagedDownload{
      Downloaded{answer->status, std::move(answer->content_type), std::move(answer->final_url), t.received},
      std::move(*t.file)};
}

Result<Downloaded, HttpFailure> HttpClient::download_to(std::string_view url, const std::filesystem::path& target,
                                                        bool keep_empty, platform::FileAccess access) {
  auto staged = download_staged(url, target, keep_empty, access);
  if (!staged) return std::move(staged).error();
  // publish puts the staged file in place; a failure there is reported with the answer's status.
  if (auto published = staged->file.publish(); !published) {
    return HttpFailure{HttpFailureKind::file_write, published.error().message, staged->answer.status};
  }
  return std::move(staged->answer);
}

// file_write, and any value outside the listed cases, get texts.file_write.
std::string_view failure_text(const DownloadFailureTexts& texts, HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::request:
      return texts.request;
    case HttpFailureKind::status:
      return texts.status;
    case HttpFailureKind::body:
      return texts.body;
    case HttpFailureKind::empty:
      return texts.empty;
    case HttpFailureKind::file_create:
      return texts.file_create;
    case HttpFailureKind::file_write:
      break;
  }
  return texts.file_write;
}

Result<HttpResponse, HttpFailure> HttpClient::post_form(std::string_view url, MultipartForm form,
                                                        std::string_view bearer_token) {
  CURL* c = impl_->curl;
  if (!is_valid_header_value(bearer_token)) {
    return HttpFailure{HttpFailureKind::request, "the bearer token is not a valid header value", 0};
  }
  // The form is bound to this handle and freed when the call returns.
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
  if (!mime) return HttpFailure{HttpFailureKind::request, "cannot build the form", 0};
  std::vector<UploadFeed> feeds;
  feeds.reserve(form.parts_.size());  // the parts keep pointers to their feeds
  for (MultipartForm::Entry& part : form.parts_) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (p == nullptr) return HttpFailure{HttpFailureKind::request, "cannot build the form", 0};
    curl_mime_name(p, part.name.c_str());
    if (part.file) {
      UploadFeed& feed = feeds.emplace_back(UploadFeed{part.file->file_.stream.get(), part.file->size_, 0});
      // -1 tells libcurl the part's size is unknown.
      curl_off_t size = feed.size ? static_cast<curl_off_t>(*feed.size) : -1;
      // No free callback: the feeds belong to this call and outlive the transfer.
      curl_mime_data_cb(p, size, &on_upload_read, &on_upload_seek, nullptr, &feed);
      curl_mime_filename(p, part.file_name.c_str());
      curl_mime_type(p, part.content_type.c_str());
    } else {
      curl_mime_data(p, part.value.data(), part.value.size());
    }
  }
  Slist headers;
  if (!bearer_token.empty()) {
    std::string line = "Authorization: Bearer " + std::string(bearer_token);
    // A failed append leaves the list null, which is reported as a request failure.
    headers.reset(curl_slist_append(nullptr, line.c_str()));
    if (!headers) return HttpFailure{HttpFailureKind::request, "cannot build the request", 0};
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  Transfer t;
  t.cap = impl_->options.max_body_bytes.value_or(DEFAULT_MEMORY_BODY_CAP);
  // Every status is returned as a response with its body, so a non-2xx answer is not a failure.
  t.any_status = true;
  auto answer = impl_->perform(url, t);
  // The handle must not keep pointers to the form and the header list, which go with this call.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);
  return answer;
}

Result<UploadFile> UploadFile::open(const std::filesystem::path& path) {
  auto opened = platform::open_file_for_reading(path);
  if (!opened) return std::move(opened).error();
  // The size is optional; with none, the part is sent until the stream ends.
  std::optional<std::uint64_t> size = opened->size;
  return UploadFile(std::move(*opened), size);
}

void MultipartForm::add_text(std::string name, std::string value) {
  // Fields in order: name, value, file, file name, content type; a text part has no file.
  parts_.push_back(Entry{std::move(name), std::move(value), std::nullopt, {}, {}});
}

Status MultipartForm::add_file(std::string name, UploadFile file, std::string file_name, std::string content_type) {
  // Checking here keeps the part's Content-Type header to one valid line.
  if (!is_media_type(content_type)) return fail(fmt::format("invalid media type {}", content_type));
  parts_.push_back(Entry{std::move(name), {}, std::move(file), std::move(file_name), std::move(content_type)});
  return {};
}

// Returns the lowercased host, or an empty string on any failure. CURLU_NON_SUPPORT_SCHEME lets
// schemes beyond http and https parse.
std::string url_host(std::string_view url) {
  init_curl_once();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return {};
  // The parser the transfer itself uses, so that a check made here holds for the request; a text
  // without a scheme has no host.
  std::string text(url);
  if (text.find('\0') != std::string::npos ||
      curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  char* host = nullptr;
  // The punycode form is tried first, and the raw host is used when that conversion fails.
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) != CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  std::string out = host != nullptr ? text::ascii_lower(host) : std::string();
  curl_free(host);
  return out;
}

// Only tab and the bytes 0x20 to 0x7E pass, so CR, LF, DEL and non-ASCII bytes fail; an empty
// value passes.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string_view> refused_address_reason(const platform::IpAddress& address) {
  const auto& b = address.bytes;
  bool v4 = !address.v6;
  std::size_t at = 0;
  if (address.v6) {
    // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d.
    bool mapped = b[10] == 0xFF && b[11] == 0xFF;
    for (std::size_t i = 0; i < 10 && mapped; ++i) mapped = b[i] == 0;
    if (mapped) {
      v4 = true;
      at = 12;
    }
  }
  if (v4) {
    if (b[at] == 169 && b[at + 1] == 254) return "link-local addresses are not fetched";
    if (b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 0)
      return "unspecified addresses are not fetched";
    if ((b[at] & 0xF0) == 0xE0) return "multicast addresses are not fetched";
    return std::nullopt;
  }
  // fe80::/10 is link-local and ff00::/8 is multicast.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return "link-local addresses are not fetched";
  if (b[0] == 0xFF) return "multicast addresses are not fetched";
  // Reached only for IPv6, so all 16 bytes are checked for the :: address.
  bool zero = true;
  for (std::uint8_t byte : b) zero = zero && byte == 0;
  if (zero) return "unspecified addresses are not fetched";
  return std::nullopt;
}

// Standard reason phrases; a code not listed gets a placeholder text.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// 404 gives "404 Not Found".
std::string status_text(long status) { return fmt::format("{} {}", status, http_reason_phrase(status)); }

}  // namespace corvane::net
