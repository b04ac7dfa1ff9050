#include "clip_edit/proxy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "clip_edit/sidecar.hpp"
#include "config/own_folders.hpp"
#include "core/log.hpp"
#include "media/args.hpp"
#include "media/workspace.hpp"
#include "platform/dialogs.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/unicode.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"

namespace corvane::clip_edit {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMinWidth = 426;
constexpr std::uint32_t kMaxWidth = 1920;

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The standard initialisation constants xored with the all-zero key.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xff : 0));
}

// The size of a file with bytes in it; nullopt when it is missing, unreadable or empty.
std::optional<std::uint64_t> filled_size(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return std::nullopt;
  return size;
}

enum class Attempt { made, failed };

// One run of ffmpeg with one encoder. `last_failure` takes this attempt's last complaint when it fails,
// naming the files as the user knows them.
Result<Attempt> attempt(const std::vector<std::string>& args, const platform::StagedFile& build,
                        const std::shared_ptr<const proc::HandedPaths>& handed, std::string& last_failure) {
  auto ran = proc::run_sidecar("ffmpeg", args, handed);
  if (!ran) {
    return fail(ran.error().not_found ? fmt::format("ffmpeg 사이드카를 찾을 수 없습니다: {}", ran.error().message)
                                      : fmt::format("프록시 미리보기 생성 실패: {}", ran.error().message));
  }
  if (ran->end.succeeded() && build.size().value_or(0) > 0) return Attempt::made;
  last_failure = ran->last_stderr.value_or("");
  return Attempt::failed;
}

// The finished build becomes the cache file, unless another call published one meanwhile.
Result<std::string> publish(platform::StagedFile build, const fs::path& cache_file) {
  const std::string answer = platform::display_path(cache_file);
  if (filled_size(cache_file)) return answer;
  // The rename replaces an empty cache file in the same step.
  if (auto published = build.publish(); !published) {
    return fail(fmt::format("프록시 캐시 저장 실패: {}", published.error().message));
  }
  std::error_code ec;
  const auto size = fs::file_size(cache_file, ec);
  if (ec) return fail(fmt::format("프록시 파일 확인 실패: {}", ec.message()));
  if (size == 0) return fail("프록시 파일이 비어 있습니다.");
  return answer;
}

}  // namespace

const std::vector<SourceProxyEncoder>& default_source_proxy_encoders() {
  static const std::vector<SourceProxyEncoder> encoders{
      {"gpu/h264_nvenc", {"-c:v", "h264_nvenc", "-preset", "p1", "-rc", "constqp", "-qp", "32", "-bf", "0"}},
      {"cpu/libx264",
       {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "fastdecode", "-crf", "32", "-threads", "2", "-keyint_min",
        "30", "-sc_threshold", "0"}},
  };
  return encoders;
}

ProxySize source_proxy_size(std::optional<std::uint32_t> target_height) {
  ProxySize size;
  size.height =
      std::clamp(target_height.value_or(kSourceProxyDefaultHeight), kSourceProxyMinHeight, kSourceProxyMaxHeight);
  const double width = std::round(static_cast<double>(size.height) * 16.0 / 9.0);
  size.width = std::clamp(static_cast<std::uint32_t>(width), kMinWidth, kMaxWidth);
  return size;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(p + i, 8));
  const std::uint64_t last =
      (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56) | load_le(p + whole, bytes.size() - whole);
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t source_proxy_key(std::string_view path, std::uint64_t size, std::uint64_t mtime_ns,
                               std::uint32_t height) {
  std::string bytes = "clip-edit-source-proxy-v3";
  bytes.push_back('\xff');
  bytes += platform::to_lower_full(path);
  bytes.push_back('\xff');
  append_le(bytes, size, 8);
  append_le(bytes, mtime_ns, 16);
  append_le(bytes, height, 4);
  return siphash13(bytes);
}

std::string source_proxy_filter(const ProxySize& size) {
  return fmt::format(
      "scale='if(gt(iw/ih,16/9),trunc(min({0},iw)/2)*2,-2)':'if(gt(iw/ih,16/9),-2,trunc(min({1},ih)/2)*2)',"
      "fps=30,format=yuv420p",
      size.width, size.height);
}

Result<std::vector<std::string>> source_proxy_args(std::string_view input, const ProxySize& size,
                                                   const SourceProxyEncoder& encoder, const fs::path& build_file) {
  media::Args args{"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-filter_threads", "2", "-threads", "2"};
  args.input(fs::path(input))
      .add({"-map", "0:v:0", "-map", "0:a:0?", "-sn", "-dn", "-map_metadata", "-1", "-vf", source_proxy_filter(size)})
      .add(encoder.video_args)
      .add({"-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-b:a", "96k", "-ac", "2", "-ar", "48000", "-movflags",
            "+faststart"})
      .file(build_file);
  return args.list();
}

Result<std::string> build_clip_edit_source_proxy(std::string_view path, std::optional<std::uint32_t> target_height,
                                                 const std::vector<SourceProxyEncoder>& encoders) {
  auto source = check_clip_source_path(path);
  if (!source) return std::move(source).error();
  // The source is opened once: its facts make the key, and ffmpeg is handed this very file, so a name
  // changed meanwhile (to a FIFO, say) can neither hold ffmpeg nor bring another file in.
  auto opened = config::open_page_file(*source);
  if (!opened) return fail(fmt::format("원본 영상 정보를 확인하지 못했습니다: {}", opened.error().message));
  const ProxySize size = source_proxy_size(target_height);
  const std::uint64_t key = source_proxy_key(*source, opened->size, opened->mtime_ns, size.height);

  auto folder = media::Workspace::cached(kPreviewFolder);
  if (!folder) return fail(fmt::format("미리보기 임시 폴더 생성 실패: {}", folder.error().message));
  const fs::path cache_file = folder->path() / fmt::format("source_proxy_v3_{:016x}_{}p.mp4", key, size.height);
  if (filled_size(cache_file)) return platform::display_path(cache_file);

  // Each call builds into a staged file of its own beside the cache file: a build that fails or is ended
  // never leaves a partial proxy under the cache file's name.
  auto build = platform::StagedFile::create(cache_file, platform::FileAccess::user_only);
  if (!build) return fail(fmt::format("미리보기 임시 폴더 생성 실패: {}", build.error().message));
  // The arguments are made as the tests and the benchmark make them, for the source handed under the
  // user's file name; the names they hold are these.
  media::Args named;
  named.input(*opened, *source).output(*build);
  if (auto handed = named.list(); !handed) {
    return fail(fmt::format("프록시 미리보기 생성 실패: {}", handed.error().message));
  }
  const auto handed = named.handed();
  const std::string& input = named.handed_inputs().front();
  std::string last_failure;
  bool made = false;
  for (const SourceProxyEncoder& encoder : encoders) {
    auto args = source_proxy_args(input, size, encoder, build->path());
    if (!args) return std::move(args).error();
    // An encoder that gave up may leave part of a file behind; the next one starts clean.
    (void)build->reset();
    logf("[clip-edit] source proxy encoder: {}", encoder.label);
    auto tried = attempt(*args, *build, handed, last_failure);
    if (!tried) return std::move(tried).error();
    if (*tried == Attempt::made) {
      made = true;
      break;
    }
    logf("[clip-edit] source proxy encoder failed: {}; trying fallback", encoder.label);
  }
  if (!made) {
    return fail(last_failure.empty() ? std::string("프록시 미리보기 생성 실패")
                                     : fmt::format("프록시 미리보기 생성 실패: {}", last_failure));
  }
  return publish(std::move(*build), cache_file);
}

Result<std::string> create_clip_edit_source_proxy_video_file(const SourceProxyArgs& args) {
  return build_clip_edit_source_proxy(args.path, args.target_height);
}

}  // namespace corvane::clip_edit
