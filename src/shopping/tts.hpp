// A tempo-changed WAV copy of a text-to-speech clip, fetched from a URL or copied from a local file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shopping/commands.hpp"

namespace corvane::shopping {

// One of 0.5, 0.6, ..., 2.0: snapped to one decimal (halves away from zero), then bounded; 1.0 when
// the request is no finite number.
double settle_playback_rate(double requested);

// Where the files go when the page names no folder; tests give their own.
using DownloadsDir = std::function<std::optional<std::string>()>;

// The command with its fallback folder given.
Result<Json> generate_tts_playback(const TtsPlaybackArgs& args, const DownloadsDir& downloads_dir);

}  // namespace corvane::shopping
