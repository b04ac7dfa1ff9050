// The names the staged-file writer gives what it makes beside a target, and how a name is told for one of
// them: ".corvane-" and 16 hex digits is a private folder (or a staged file of an older version, which
// also added an extension of the target's: "." and 1-8 letters or digits), and with kLockSuffix the lock
// of a file written in place.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/private_files.hpp"

namespace corvane::platform {

inline constexpr std::string_view kStagedPrefix = ".corvane-";
inline constexpr std::size_t kStagedRandomBytes = 8;
inline constexpr std::size_t kMaxStagedExtension = 8;
inline constexpr std::string_view kLockSuffix = ".in-place";

enum class StagedNameKind { other, staged, lock };

inline StagedNameKind staged_name_kind(std::string_view name) {
  constexpr std::size_t hex = 2 * kStagedRandomBytes;
  if (!name.starts_with(kStagedPrefix) || name.size() < kStagedPrefix.size() + hex) return StagedNameKind::other;
  name.remove_prefix(kStagedPrefix.size());
  if (!std::all_of(name.begin(), name.begin() + hex,
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return StagedNameKind::other;
  }
  name.remove_prefix(hex);
  const bool extension = name.size() >= 2 && name.size() <= kMaxStagedExtension + 1 && name.front() == '.' &&
                         std::all_of(name.begin() + 1, name.end(),
                                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  if (name.empty() || extension) return StagedNameKind::staged;
  return name == kLockSuffix ? StagedNameKind::lock : StagedNameKind::other;
}

// A fresh name of that form: a private folder's with no suffix, a lock's with kLockSuffix.
inline std::string new_staged_name(std::string_view suffix) {
  return std::string(kStagedPrefix) + random_hex(kStagedRandomBytes) + std::string(suffix);
}

}  // namespace corvane::platform
