#include "shopping/video_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "platform/regular_files.hpp"
#include "platform/unicode.hpp"
#include "shopping/commands.hpp"
#include "shopping/support.hpp"

namespace corvane::shopping {

namespace fs = std::filesystem;

namespace {

std::string too_large(std::uint64_t size) {
  return fmt::format("영상 파일은 200MB 이하여야 합니다. 현재 {}MB.", size / 1'048'576);
}

}  // namespace

std::optional<std::string_view> video_mime_type(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !text::utf8_valid(file_name)) return std::nullopt;
  const std::string extension = platform::to_lower_full(file_name.substr(dot + 1));
  if (extension == "mp4" || extension == "m4v") return "video/mp4";
  if (extension == "webm") return "video/webm";
  if (extension == "mov") return "video/quicktime";
  if (extension == "mkv") return "video/x-matroska";
  return std::nullopt;
}

Result<bool> shopping_local_video_file_exists(const VideoPathArgs& args) {
  return is_regular_file(text::trim(args.path));
}

Result<ShoppingVideoFilePayload> read_shopping_downloaded_video_file_for_gemini(const VideoPathArgs& args) {
  auto path = checked_video_path(args.path);
  if (!path) return std::move(path).error();
  const fs::path file(*path);
  const std::string name = file.filename().native();
  const auto mime_type = video_mime_type(name);
  if (!mime_type) return fail("MP4, WebM, MOV, MKV 영상만 분석할 수 있습니다.");

  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return fail(fmt::format("영상 파일 정보 확인 실패: {}", ec.message()));
  if (size == 0) return fail("영상 파일이 비어 있습니다.");
  if (size > kMaxVideoReadBytes) return fail(too_large(size));

  auto opened = platform::open_file_for_reading(file);
  if (!opened) return fail(fmt::format("영상 파일 읽기 실패: {}", opened.error().message));
  // A download still in progress may have grown since its size was read: never read past the limit,
  // and answer the bytes actually read. The text is made as the file is read (every piece but the last
  // is a whole multiple of three bytes, which encodes alone), so the bytes are never held beside it.
  ShoppingVideoFilePayload payload;
  payload.base64.reserve((std::min(std::max(size, opened->size), kMaxVideoReadBytes) + 2) / 3 * 4);
  std::string chunk(3 << 20, '\0');
  std::uint64_t got = 0;
  std::istream& in = *opened->stream;
  while (in && got <= kMaxVideoReadBytes) {
    const std::uint64_t wanted = std::min<std::uint64_t>(chunk.size(), kMaxVideoReadBytes + 1 - got);
    in.read(chunk.data(), static_cast<std::streamsize>(wanted));
    const auto n = static_cast<std::size_t>(in.gcount());
    got += n;
    if (n == 0 || got > kMaxVideoReadBytes) break;
    payload.base64 += base64::encode(std::string_view(chunk.data(), n));
  }
  if (in.bad())
    return fail(fmt::format("영상 파일 읽기 실패: {}", std::make_error_code(std::errc::io_error).message()));
  if (got > kMaxVideoReadBytes) return fail(too_large(std::max<std::uint64_t>(opened->size, got)));
  if (got == 0) return fail("영상 파일이 비어 있습니다.");

  payload.mime_type = std::string(*mime_type);
  payload.file_name = !name.empty() && text::utf8_valid(name) ? name : std::string("shopping-video.mp4");
  payload.size = got;
  return payload;
}

}  // namespace corvane::shopping
