#include "shopping/video_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "config/own_folders.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/regular_files.hpp"
#include "platform/unicode.hpp"
#include "platform/walked_paths.hpp"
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
  return platform::walks_to(text::trim(args.path), fs::file_type::regular);
}

namespace {

// The read-back's JSON text, written as the page takes it in: the base64 text is made from the file piece
// by piece as it is served, so neither the file nor its base64 text is ever held whole. The record's
// fields keep their order; the size is the bytes actually read, so it is written last.
class VideoReadBack final : public shell::AnswerSource {
 public:
  VideoReadBack(platform::OpenedFile file, std::string_view mime_type, std::string file_name)
      : file_(std::move(file)), mime_type_(mime_type), file_name_(std::move(file_name)) {}

  Result<bool> next(std::string& out) override {
    if (!started_) {
      started_ = true;
      out += R"({"base64":")";
    }
    // Every piece but the last is a whole multiple of three bytes, which encodes alone.
    constexpr std::size_t kPiece = 3 * 256 * 1024;
    std::istream& in = *file_.stream;
    if (in && got_ <= kMaxVideoReadBytes) {
      // A download still in progress may have grown since its size was read: never read past the limit.
      const std::uint64_t wanted = std::min<std::uint64_t>(kPiece, kMaxVideoReadBytes + 1 - got_);
      chunk_.resize(static_cast<std::size_t>(wanted));
      in.read(chunk_.data(), static_cast<std::streamsize>(wanted));
      const auto n = static_cast<std::size_t>(in.gcount());
      got_ += n;
      if (in.bad()) {
        return fail(fmt::format("영상 파일 읽기 실패: {}", std::make_error_code(std::errc::io_error).message()));
      }
      if (n > 0 && got_ <= kMaxVideoReadBytes) {
        base64::encode_append(out, std::string_view(chunk_.data(), n));
        return true;
      }
    }
    if (got_ > kMaxVideoReadBytes) return fail(too_large(std::max<std::uint64_t>(file_.size, got_)));
    if (got_ == 0) return fail("영상 파일이 비어 있습니다.");
    out += R"(","mime_type":)";
    json::append_string(out, mime_type_);
    out += R"(,"file_name":)";
    json::append_string(out, file_name_);
    out += R"(,"size":)";
    out += std::to_string(got_);
    out += '}';
    return false;
  }

 private:
  platform::OpenedFile file_;
  std::string_view mime_type_;
  std::string file_name_;
  std::string chunk_;
  std::uint64_t got_ = 0;
  bool started_ = false;
};

}  // namespace

Result<shell::Answer> read_shopping_downloaded_video_file_for_gemini(const VideoPathArgs& args) {
  auto path = checked_video_path(args.path);
  if (!path) return std::move(path).error();
  const fs::path file(*path);
  const std::string name = file.filename().native();
  const auto mime_type = video_mime_type(name);
  if (!mime_type) return fail("MP4, WebM, MOV, MKV 영상만 분석할 수 있습니다.");

  // Judged by the file opened, its path walked: the one that is read, not whatever bears its name when
  // it is looked at.
  auto opened = config::open_page_file(file);
  if (!opened) return fail(fmt::format("영상 파일 읽기 실패: {}", opened.error().message));
  if (opened->size == 0) return fail("영상 파일이 비어 있습니다.");
  if (opened->size > kMaxVideoReadBytes) return fail(too_large(opened->size));
  // The file is read as the page takes the answer in, after this task has ended; failures of the read
  // still reject the page's call with their texts.
  return shell::Answer(std::make_shared<VideoReadBack>(
      std::move(*opened), *mime_type,
      !name.empty() && text::utf8_valid(name) ? name : std::string("shopping-video.mp4")));
}

}  // namespace corvane::shopping
