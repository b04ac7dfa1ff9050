// The video-site commands that run Python scripts: keyword search, channel listing, channel average views.
#pragma once

#include <chrono>
#include <cstdint>

#include "acquire/commands.hpp"
#include "acquire/python_scripts.hpp"
#include "acquire/script_reply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "proc/python.hpp"
#include "shell/app_handle.hpp"

namespace corvane::acquire {

// The number of results asked of the scripts when the page gives none.
inline constexpr std::uint32_t kYoutubeSearchDefaultResults = 50;
inline constexpr std::uint32_t kYoutubeChannelDefaultResults = 30;

// Where a script command looks for its script and its interpreter, and how long the script may run.
struct ScriptRun {
  ScriptPlaces places;
  proc::PythonSearch python;
  std::chrono::seconds time_limit = kChildTimeLimit;
};

ScriptRun script_run(const shell::AppHandle& app);

// Each answers the script's successful reply, whole, or its failure text unchanged.
Result<json::Node> youtube_search(const shell::AppHandle& app, const YoutubeSearchArgs& args);
Result<json::Node> run_youtube_search(const ScriptRun& run, const YoutubeSearchArgs& args);

// Also logs its progress and the script's standard-error lines, and adds the start of those lines to the
// no-output and invalid-JSON texts.
Result<json::Node> youtube_channel(const shell::AppHandle& app, const YoutubeChannelArgs& args);
Result<json::Node> run_youtube_channel(const ScriptRun& run, const YoutubeChannelArgs& args);

Result<json::Node> youtube_channel_avg_views(const shell::AppHandle& app, const ChannelAvgViewsArgs& args);
Result<json::Node> run_youtube_channel_avg_views(const ScriptRun& run, const ChannelAvgViewsArgs& args);

}  // namespace corvane::acquire
