// Semantic versions (major.minor.patch[-pre][+build]), as the package information holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty when there is no pre-release part
  std::string build;  // empty when there is no build part
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace corvane::config
