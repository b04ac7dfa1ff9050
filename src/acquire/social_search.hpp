// Social-platform search through the renderer sidecar's search mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "acquire/commands.hpp"
#include "acquire/script_reply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane::acquire {

inline constexpr std::uint32_t kSocialSearchDefaultResults = 20;
inline constexpr std::uint32_t kSocialSearchResultsCap = 200;
inline constexpr std::uint32_t kSocialSearchDeepResultsCap = 400;
// The one platform whose search downloads its results (trimmed, ASCII case ignored).
inline constexpr std::string_view kSocialSearchDownloadPlatform = "xiaohongshu";

// kSocialSearchDeepResultsCap for the platforms that page deeper (xiaohongshu, tiktok, douyin; trimmed,
// ASCII case ignored), else kSocialSearchResultsCap.
std::uint32_t social_search_max_results_cap(std::string_view platform);

// The sidecar's reply, whatever JSON value it is: the page judges it. Its strings name the user's paths:
// the download folder is handed held, and one that cannot be fails the start with
// "social_search sidecar 실행 실패: {}". A search that downloads has no time limit (long transfers are
// legitimate); one that only searches is killed after `search_limit`.
Result<json::Node> social_search(const SocialSearchArgs& args);
Result<json::Node> run_social_search(const SocialSearchArgs& args, std::chrono::seconds search_limit);

}  // namespace corvane::acquire
