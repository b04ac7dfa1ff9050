/*
 * Parses a semantic version string into three numbers plus optional pre-release and build text.
 * parse_semver strips parts from the right: everything after the first '+' is build metadata, then
 * everything after the first '-' in the rest is pre-release. The remainder must be exactly three
 * dot-separated numbers. Each helper returns the first error text it meets.
 */
#include "config/semver.hpp"

#include <fmt/format.h>

#include <limits>

namespace corvane::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return fail(fmt::format("empty string, expected a semver version ({})", what));
  // A lone "0" is accepted, but "01" fails.
  if (part.size() > 1 && part.front() == '0') {
    return fail(fmt::format("invalid leading zero in {} version number", what));
  }
  std::uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c)) return fail(fmt::format("unexpected character '{}' in {} version number", c, what));
    // This is checked before multiplying, so value * 10 + 9 always fits. Any value above (max - 9)
    // / 10 fails, even when the actual next digit would have fitted.
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      return fail(fmt::format("value of {} version number is too large", what));
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros.
Status check_identifiers(std::string_view part, std::string_view what, bool numeric_rule) {
  if (part.empty()) return fail(fmt::format("empty identifier segment in {}", what));
  std::size_t start = 0;
  while (true) {
    const auto dot = part.find('.', start);
    // With no further dot, the identifier runs to the end of part. Otherwise it stops just before
    // the dot.
    const std::string_view ident = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
    if (ident.empty()) return fail(fmt::format("empty identifier segment in {}", what));
    bool numeric = true;
    for (char c : ident) {
      if (!is_ident_char(c)) return fail(fmt::format("unexpected character '{}' in {}", c, what));
      numeric = numeric && is_digit(c);
    }
    // Leading zeros are refused only for all-digit pre-release identifiers: "alpha.01" fails as a
    // pre-release, while build metadata "001" passes.
    if (numeric_rule && numeric && ident.size() > 1 && ident.front() == '0') {
      return fail(fmt::format("invalid leading zero in {} identifier", what));
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // '+' is split off before '-' is searched, so in "1.0.0+a-b" the "a-b" stays whole as build
  // metadata.
  const auto plus = core.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = core.substr(plus + 1);
    if (auto ok = check_identifiers(build, "build metadata", false); !ok) return std::move(ok).error();
    version.build = std::string(build);
    core = core.substr(0, plus);
  }
  const auto dash = core.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view pre = core.substr(dash + 1);
    if (auto ok = check_identifiers(pre, "pre-release version", true); !ok) return std::move(ok).error();
    version.pre = std::string(pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  static constexpr std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? core.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) {
      // The error names the next field. For "1", no dot follows major, so the text reports the end
      // of input while parsing the minor version number.
      return fail(fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
    }
    auto number = parse_number(core.substr(0, dot), names[i]);
    if (!number) return std::move(number).error();
    *fields[i] = *number;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return version;
}

}  // namespace corvane::config
