/*
 * Runs the video-site Python scripts and turns each one's last standard-output line into a judged
 * JSON reply. Each command locates its script among run.places, starts the interpreter found
 * through run.python on it, and reads one reply within run.time_limit. Search and average views
 * use the shared reply reader. The channel listing reads the child itself so it can log each
 * standard-error line and quote their start in its failures.
 */
#include "acquire/youtube_scripts.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "proc/child.hpp"
#include "proc/reply.hpp"
#include "proc/run.hpp"

namespace corvane::acquire {
namespace {

namespace fs = std::filesystem;

// The channel listing quotes this much of the script's standard error in its failures.
constexpr std::size_t kStderrQuoteChars = 200;

// The interpreter started on the script; the error is "Failed to start {command}: {}".
Result<proc::Spawned> start_script(const ScriptRun& run, const fs::path& script, std::string_view command,
                                   std::vector<std::string> args) {
  // A failed interpreter lookup and a failed spawn give the same "Failed to start" text, differing
  // only in the cause.
  auto interpreter = proc::python_interpreter(run.python);
  if (!interpreter) return fail(fmt::format("Failed to start {}: {}", command, interpreter.error().message));
  proc::SpawnRequest request;
  request.program = *interpreter;
  // The script path comes first so the interpreter runs it; the command's arguments follow in
  // their given order.
  request.args.push_back(script.string());
  request.args.insert(request.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  // PYTHONIOENCODING makes the script's standard streams use UTF-8 whatever the system locale is.
  request.env_set = {{"PYTHONIOENCODING", "utf-8"}};
  auto spawned = proc::spawn(request);
  if (!spawned) return fail(fmt::format("Failed to start {}: {}", command, spawned.error().message));
  return spawned;
}

Result<json::Node> script_reply(const ScriptRun& run, const fs::path& script, std::string_view command,
                                std::vector<std::string> args) {
  auto spawned = start_script(run, script, command, std::move(args));
  if (!spawned) return std::move(spawned).error();
  proc::ReplyOptions options;
  options.time_limit = run.time_limit;
  auto reply = proc::read_child_json_reply(*spawned, command, options);
  // Reading failures such as no output, bad JSON or a time-out are returned as they are; only a
  // parsed reply goes to check_script_reply.
  if (!reply) return reply;
  return check_script_reply(std::move(*reply));
}

// The first characters of the script's standard-error lines joined by one space, as far as they are quoted.
class StderrQuote {
 public:
  // The first line gets no leading space; later lines get one joining space only while room
  // remains, and a line is appended only up to the budget. With 198 characters quoted, the next
  // line adds a space and one character, reaching 200.
  void add(std::string_view line) {
    if (!seen_any_) {
      seen_any_ = true;
    } else if (chars_ < kStderrQuoteChars) {
      append(" ");
    }
    if (chars_ < kStderrQuoteChars) append(line);
  }
  // "" without lines, else " (stderr: {})".
  std::string suffix() const { return seen_any_ ? fmt::format(" (stderr: {})", text_) : std::string(); }

 private:
  void append(std::string_view piece) {
    // Takes at most the remaining budget and adds its character count to chars_, so once chars_
    // reaches the cap, add appends nothing more.
    const std::string_view taken = text::take_chars(piece, kStderrQuoteChars - chars_);
    text_ += taken;
    chars_ += text::char_count(taken);
  }
  std::string text_;
  std::size_t chars_ = 0;
  bool seen_any_ = false;
};

}  // namespace

// Only the script places come from the app; the interpreter search and the 600 s time limit keep
// their defaults.
ScriptRun script_run(const shell::AppHandle& app) {
  ScriptRun run;
  run.places = script_places(app);
  return run;
}

Result<json::Node> youtube_search(const shell::AppHandle& app, const YoutubeSearchArgs& args) {
  return run_youtube_search(script_run(app), args);
}

Result<json::Node> run_youtube_search(const ScriptRun& run, const YoutubeSearchArgs& args) {
  const auto script = locate_youtube_script(run.places, "youtube_search");
  // A missing script and a path that is not a script file fail alike, with
  // script_not_found_message's text for the places searched.
  if (!script || !is_script_file(*script)) return fail(script_not_found_message("youtube_search", run.places));
  return script_reply(
      run, *script, "youtube_search",
      {std::string(text::trim(args.keyword)), std::to_string(args.max_results.value_or(kYoutubeSearchDefaultResults))});
}

Result<json::Node> youtube_channel_avg_views(const shell::AppHandle& app, const ChannelAvgViewsArgs& args) {
  return run_youtube_channel_avg_views(script_run(app), args);
}

Result<json::Node> run_youtube_channel_avg_views(const ScriptRun& run, const ChannelAvgViewsArgs& args) {
  const auto script = locate_youtube_script(run.places, "youtube_channel_avg_views");
  // Unlike the other two commands, this failure text names no places.
  if (!script || !is_script_file(*script)) return fail("youtube_channel_avg_views script not found");
  return script_reply(run, *script, "youtube_channel_avg_views", {std::string(text::trim(args.channel_input))});
}

Result<json::Node> youtube_channel(const shell::AppHandle& app, const YoutubeChannelArgs& args) {
  return run_youtube_channel(script_run(app), args);
}

Result<json::Node> run_youtube_channel(const ScriptRun& run, const YoutubeChannelArgs& args) {
  const std::string channel(text::trim(args.channel_url));
  // The call is logged before the script is even looked for, so a missing script still leaves this
  // line.
  logf("[youtube_channel] invoked: channel_url={} max_results={}", log_value(channel, LOG_TEXT_MAX_BYTES),
       text::debug_optional(args.max_results));
  const auto script = locate_youtube_script(run.places, "youtube_channel");
  if (!script || !is_script_file(*script)) return fail(script_not_found_message("youtube_channel", run.places));
  const std::string asked = std::to_string(args.max_results.value_or(kYoutubeChannelDefaultResults));
  auto spawned = start_script(run, *script, "youtube_channel", {channel, asked});
  if (!spawned) return std::move(spawned).error();

  StderrQuote quote;
  proc::RunOptions reading;
  // Neither stream is kept; the reply comes from result.last_stdout, and standard error only flows
  // through the callback.
  reading.keep_stdout = 0;
  reading.keep_stderr = 0;
  reading.time_limit = run.time_limit;
  reading.on_stderr = [&quote](std::string_view raw) {
    // Lines that proc::readable_line rejects are neither logged nor quoted.
    if (auto line = proc::readable_line(raw)) {
      logf("[youtube_channel] {}", log_value(*line, LOG_TEXT_MAX_BYTES));
      quote.add(*line);
    }
  };
  proc::RunResult result = proc::run_to_end(*spawned, reading);
  // The time-out is checked first, so a killed script reports it even if it had already written a
  // line.
  if (result.end.timed_out) return fail(fmt::format("youtube_channel timed out after {} s", run.time_limit.count()));
  if (!result.last_stdout) return fail(fmt::format("No output from youtube_channel.{}", quote.suffix()));
  auto reply = json::parse_node(std::move(*result.last_stdout));
  if (!reply) {
    return fail(fmt::format("Invalid JSON from youtube_channel: {}{}", reply.error().message, quote.suffix()));
  }

  // A reply that parses but is not a success is logged and answered with its failure text
  // unchanged, without the standard-error quote.
  auto checked = check_script_reply(std::move(*reply));
  if (!checked) {
    logf("[youtube_channel] result: success=false error={}", log_value(checked.error().message, LOG_TEXT_MAX_BYTES));
    return checked;
  }
  const auto results = checked->find("results");
  // A missing `results` counts as 0; only the log uses the count, and the reply is returned whole.
  const std::size_t count = results ? results->items().size() : 0;
  logf("[youtube_channel] result: success=true results_count={}", count);
  return checked;
}

}  // namespace corvane::acquire
