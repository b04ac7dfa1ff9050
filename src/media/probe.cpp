/*
 * Builds an ffprobe argument list from a request and reads ffprobe's bare output back as typed
 * facts. probe_args joins the stream and format entry lists into one -show_entries value and asks
 * for default output with no keys and no section wrappers. probe hands the opened file to the
 * child under the user's file name, runs it under a time limit and keeps only readable stdout
 * lines. read_facts matches those lines to entries by position alone, using sorted, deduplicated
 * entry lists, and only when the run neither timed out nor had its output cut.
 */
#include "media/probe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "media/args.hpp"
#include "proc/child.hpp"

namespace corvane::media {
namespace {

// ffprobe's own names.
std::string_view entry_name(StreamEntry entry) {
  switch (entry) {
    case StreamEntry::codec_type:
      return "codec_type";
    case StreamEntry::width:
      return "width";
    case StreamEntry::height:
      return "height";
    case StreamEntry::r_frame_rate:
      return "r_frame_rate";
    case StreamEntry::avg_frame_rate:
      return "avg_frame_rate";
  }
  // Reached only by a value outside the listed enumerators, which gets an empty name.
  return {};
}

std::string_view entry_name(FormatEntry entry) {
  switch (entry) {
    case FormatEntry::duration:
      return "duration";
  }
  return {};
}

template <class Entry>
std::string section(std::string_view name, const std::vector<Entry>& entries) {
  std::string out;
  for (Entry entry : entries) {
    // The first entry gets the "name=" prefix and later ones a comma, so {width, height} gives
    // "stream=width,height"; an empty list gives "", which probe_args takes as "leave this section
    // out".
    out += out.empty() ? std::string(name) + "=" : ",";
    out += entry_name(entry);
  }
  return out;
}

// A request may name an entry twice or in any order; ffprobe prints each once, in its own order.
template <class Entry>
std::vector<Entry> printed(std::vector<Entry> entries) {
  // The enumerators are declared in print order, so sorting by value lines the list up with the
  // output: {height, width, height} becomes {width, height}.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

// Only a text that parses to its very end counts: "1920" gives 1920, while "1920x", "", "N/A" or a
// value out of the type's range give nothing.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text is always kept; a value exists only for "num/den" with whole parts and a non-zero
// denominator: "30000/1001" gives about 29.97, while "0/0" and "25" keep only their text.
Rate read_rate(const std::string& text) {
  Rate rate{text, std::nullopt};
  const auto slash = text.find('/');
  if (slash == std::string::npos) return rate;
  auto num = whole_number<long long>(std::string_view(text).substr(0, slash));
  auto den = whole_number<long long>(std::string_view(text).substr(slash + 1));
  if (num && den && *den != 0) rate.value = static_cast<double>(*num) / static_cast<double>(*den);
  return rate;
}

// codec_type takes the text as it is; the numeric fields stay empty when their text does not
// parse.
void read_stream_entry(ProbeFacts& facts, StreamEntry entry, const std::string& value) {
  switch (entry) {
    case StreamEntry::codec_type:
      facts.codec_type = value;
      break;
    case StreamEntry::width:
      facts.width = whole_number<int>(value);
      break;
    case StreamEntry::height:
      facts.height = whole_number<int>(value);
      break;
    case StreamEntry::r_frame_rate:
      facts.r_frame_rate = read_rate(value);
      break;
    case StreamEntry::avg_frame_rate:
      facts.avg_frame_rate = read_rate(value);
      break;
  }
}

void read_format_entry(ProbeFacts& facts, FormatEntry entry, const std::string& value) {
  switch (entry) {
    case FormatEntry::duration:
      // "N/A" fails to parse, and an infinite or NaN reading is dropped by isfinite, so duration
      // stays empty in both cases.
      if (auto seconds = whole_number<double>(value); seconds && std::isfinite(*seconds)) facts.duration = seconds;
      break;
  }
}

// With bare values the position tells the entry: the selected stream's entries come first, then the
// container's. Any other count means ffprobe printed something else than asked (several streams, or an
// entry the stream's kind does not have), and nothing is guessed.
void read_facts(ProbeFacts& facts, const ProbeRequest& request) {
  // With stream {width, height} and format {duration}: 3 lines read as width, height, duration; 1
  // line reads only duration and leaves stream_found false; 2 lines read nothing.
  const auto stream = printed(request.stream);
  const auto format = printed(request.format);
  const auto& lines = facts.lines;
  std::size_t at = 0;
  if (!stream.empty() && lines.size() == stream.size() + format.size()) {
    facts.stream_found = true;
    // `at` carries on past the stream values, so the format values are read from the lines after
    // them.
    for (StreamEntry entry : stream) read_stream_entry(facts, entry, lines[at++]);
  } else if (lines.size() != format.size()) {
    return;
  }
  for (FormatEntry entry : format) read_format_entry(facts, entry, lines[at++]);
}

}  // namespace

Result<std::vector<std::string>> probe_args(const ProbeRequest& request, const std::filesystem::path& file) {
  Args args{"-v", "error"};
  if (request.select_streams) args.add({"-select_streams", *request.select_streams});
  std::string shown = section("stream", request.stream);
  const std::string container = section("format", request.format);
  // The colon appears only when both sections are present, as in
  // "stream=width,height:format=duration".
  if (!shown.empty() && !container.empty()) shown += ":";
  shown += container;
  // A request with no entries gets no -show_entries option at all.
  if (!shown.empty()) args.add({"-show_entries", shown});
  args.add({"-of", "default=nokey=1:noprint_wrappers=1"}).file(file);
  return args.list();
}

Result<ProbeFacts> probe(const std::filesystem::path& ffprobe, const platform::OpenedFile& source,
                         const std::string& users_path, const ProbeRequest& request,
                         std::chrono::milliseconds time_limit) {
  proc::HandedPaths handed;
  auto given = handed.file(source.handle, users_path);
  if (!given) return std::move(given).error();
  auto args = probe_args(request, *given);
  if (!args) return std::move(args).error();
  proc::SpawnRequest spawn;
  spawn.program = ffprobe;
  spawn.args = std::move(*args);
  proc::RunOptions options;
  options.time_limit = time_limit;
  // A few short values are asked for; its complaints are not read.
  options.keep_stdout = 1024 * 1024;
  options.keep_stderr = 0;
  auto ran = proc::run(spawn, options);
  if (!ran) return std::move(ran).error();

  ProbeFacts facts;
  facts.end = ran->end;
  for (const auto& line : ran->stdout_lines) {
    // A line that is not readable is dropped; because matching is by position, that changes the
    // count, and read_facts then reads nothing.
    if (auto readable = proc::readable_line(line)) facts.lines.push_back(std::move(*readable));
  }
  // A killed or cut run still returns its ending and lines, with every fact left empty.
  if (!ran->end.timed_out && !ran->stdout_cut) read_facts(facts, request);
  return facts;
}

}  // namespace corvane::media
