// Asking ffprobe about a media file. A request names what to show; the argument list states exactly that
// and nothing more, and the bare values ffprobe prints are read back as typed facts.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/regular_files.hpp"
#include "proc/run.hpp"

namespace corvane::media {

// Entries of the selected stream, declared in the order ffprobe prints them.
enum class StreamEntry { codec_type, width, height, r_frame_rate, avg_frame_rate };
// Entries of the container.
enum class FormatEntry { duration };

struct ProbeRequest {
  std::optional<std::string> select_streams;  // one stream, e.g. "v:0"; stream entries need it
  std::vector<StreamEntry> stream;            // named in this order on the command line
  std::vector<FormatEntry> format;
};

// A frame rate as ffprobe prints it ("30000/1001", "0/0") and its value when it has one.
struct Rate {
  std::string text;
  std::optional<double> value;
};

struct ProbeFacts {
  proc::RunEnd end;                       // how ffprobe ended
  std::vector<std::string> lines;         // readable stdout lines (valid UTF-8, trimmed, not blank)
  bool stream_found = false;              // the selected stream exists
  std::optional<std::string> codec_type;  // "video", "audio", ...
  std::optional<int> width;
  std::optional<int> height;
  std::optional<Rate> r_frame_rate;
  std::optional<Rate> avg_frame_rate;
  std::optional<double> duration;  // seconds; absent when ffprobe says "N/A"
};

// A probe of a regular file is done in seconds; one still running after this never will be.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{60'000};

// "-v error [-select_streams S] -show_entries stream=…:format=… -of default=nokey=1:noprint_wrappers=1
// file:<file>". The error is the NUL refusal.
Result<std::vector<std::string>> probe_args(const ProbeRequest& request, const std::filesystem::path& file);

// Runs `ffprobe` (the sidecar's path) on `source`, a file we opened from `users_path`: ffprobe is handed
// that very file under the user's file name (proc::HandedPaths::file). A probe still running at the time
// limit is killed and no facts are read from what it printed. The error is the text of a name that could
// not be made or of the start failure; a probe that ran and failed is facts with its ending. Facts that
// cannot be matched to what was asked (an entry the stream's kind does not have) stay absent; the lines are
// there all the same.
Result<ProbeFacts> probe(const std::filesystem::path& ffprobe, const platform::OpenedFile& source,
                         const std::string& users_path, const ProbeRequest& request,
                         std::chrono::milliseconds time_limit = kProbeTimeLimit);

}  // namespace corvane::media
