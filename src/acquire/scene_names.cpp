/*
 * Builds the on-disk names for scene media. The project folder name is cleaned from page text, the
 * file extension comes from matching the end of a URL's last path segment against a fixed table,
 * and scene and file numbers are clamped and zero-padded into file names.
 */
#include "acquire/scene_names.hpp"

#include <fmt/format.h>

#include <initializer_list>

#include "core/file_names.hpp"
#include "core/text.hpp"

namespace corvane::acquire {
namespace {

// The first limit counts characters (through text::take_chars) and the second counts bytes. For
// example, 120 Hangul characters take 360 bytes, so the byte cut still applies after the character
// cut.
constexpr std::size_t kMaxFolderChars = 120;
constexpr std::size_t kMaxNameBytes = 255;

struct Suffix {
  std::string_view ending;
  std::string_view extension;
};

// ASCII lower-casing is enough: no other character lower-cases to a plain ASCII letter that could
// complete one of these endings, while a simple per-character mapping would wrongly turn "İ" into "i".
std::string_view extension_from_url(std::string_view url, std::initializer_list<Suffix> suffixes,
                                    std::string_view fallback) {
  std::string_view name = url.substr(0, url.find('?'));
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string lower = text::ascii_lower(name);
  // Suffixes are tried in list order and the first match wins. With no "/", the whole text before
  // "?" is matched.
  for (const Suffix& s : suffixes) {
    if (std::string_view(lower).ends_with(s.ending)) return s.extension;
  }
  return fallback;
}

bool is_edge_char(char c) { return c == ' ' || c == '.' || c == '_'; }

}  // namespace

std::string project_folder_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  const std::string cleaned =
      trimmed.empty() ? std::string("project") : file_names::sanitize_windows_file_name(trimmed);
  std::string_view kept = cleaned;
  while (!kept.empty() && is_edge_char(kept.front())) kept.remove_prefix(1);
  while (!kept.empty() && is_edge_char(kept.back())) kept.remove_suffix(1);
  // A name that sanitises to only blanks, dots or underscores, such as "...", ends here as
  // "project".
  if (kept.empty()) return "project";
  kept = text::take_chars(kept, kMaxFolderChars);
  // Since the size is above 255, kept[255] exists. If the cut falls inside a multi-byte character,
  // the loop steps back over its continuation bytes (10xxxxxx) so that the whole character is
  // dropped.
  if (kept.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    kept = kept.substr(0, cut);
  }
  return std::string(kept);
}

std::string_view image_extension_from_url(std::string_view url) {
  return extension_from_url(url, {{".webp", "webp"}, {".jpeg", "jpg"}, {".jpg", "jpg"}, {".gif", "gif"}}, "png");
}

std::string_view audio_extension_from_url(std::string_view url) {
  return extension_from_url(url,
                            {{".wav", "wav"},
                             {".m4a", "m4a"},
                             {".aac", "aac"},
                             {".ogg", "ogg"},
                             {".oga", "ogg"},
                             {".opus", "opus"},
                             {".flac", "flac"},
                             {".mp3", "mp3"}},
                            "mp3");
}

std::string_view video_extension_from_url(std::string_view url) {
  return extension_from_url(url, {{".webm", "webm"}, {".mov", "mov"}, {".m4v", "m4v"}}, "mp4");
}

// Zero and negative ids both give 0, so all such scenes share the name scene_000.
std::int32_t scene_number(std::int32_t scene_id) { return scene_id > 0 ? scene_id : 0; }

// An index of 0 or below gives 1, the same name as index 1.
std::int32_t file_number(std::int32_t file_index) { return file_index > 1 ? file_index : 1; }

std::string scene_file_name(std::int32_t scene, std::string_view extension) {
  return fmt::format("scene_{:03}.{}", scene, extension);
}

std::string scene_audio_file_name(std::int32_t scene, std::int32_t file, std::string_view extension) {
  return fmt::format("scene_{:03}_{:03}.{}", scene, file, extension);
}

}  // namespace corvane::acquire
