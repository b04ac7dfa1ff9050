/*
 * Builds the media_bridge sidecar's social-search command line from the page's arguments and runs
 * it. The result count is clamped per platform, and the download flag is honoured only for the
 * download platform. Only a download may pass an output folder, handed as a path. A plain search
 * gets the given time limit, a download none.
 */
#include "acquire/social_search.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace corvane::acquire {

// The name is trimmed and lowercased before the compare, so " TikTok " gets the deep cap.
std::uint32_t social_search_max_results_cap(std::string_view platform) {
  const std::string name = text::ascii_lower(text::trim(platform));
  return name == "xiaohongshu" || name == "tiktok" || name == "douyin" ? kSocialSearchDeepResultsCap
                                                                       : kSocialSearchResultsCap;
}

Result<json::Node> social_search(const SocialSearchArgs& args) { return run_social_search(args, kChildTimeLimit); }

Result<json::Node> run_social_search(const SocialSearchArgs& args, std::chrono::seconds search_limit) {
  const std::string_view platform = text::trim(args.platform);
  std::uint32_t count = args.max_results.value_or(kSocialSearchDefaultResults);
  // Zero is raised to 1 rather than meaning no limit, and larger counts are cut to the cap: 500
  // asked for tiktok becomes 400, for any other platform not in the deep list 200.
  count = count == 0 ? 1 : std::min(count, social_search_max_results_cap(platform));
  // Only this platform's search can download; for the others the flag is dropped without notice.
  const bool download = args.download.value_or(false) && text::ascii_iequals(platform, kSocialSearchDownloadPlatform);

  // `--mode` is always passed, with an empty value when the page gives none.
  std::vector<std::string> argv = {"--social-search",
                                   "--platform",
                                   std::string(platform),
                                   "--query",
                                   std::string(text::trim(args.query)),
                                   "--max-results",
                                   std::to_string(count),
                                   "--mode",
                                   std::string(text::trim(args.mode.value_or("")))};
  SidecarCall call;
  if (download) {
    argv.emplace_back("--download");
    const std::string output_dir(text::trim(args.output_dir.value_or("")));
    // A blank output folder leaves `--output-dir` out while `--download` stays.
    if (!output_dir.empty()) call.paths.push_back({"--output-dir", output_dir, PathArg::Kind::folder});
  }

  call.sidecar = "media_bridge";
  call.command = "social_search";
  call.args = std::move(argv);
  // A download runs with no time limit, since `time_limit` stays empty.
  if (!download) call.time_limit = search_limit;
  return sidecar_reply(call);
}

}  // namespace corvane::acquire
