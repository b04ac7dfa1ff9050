// Log lines go to standard error only, one write(2) per line so that lines of concurrent threads never
// interleave. Nothing is ever written to standard output.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace corvane {

// Any thread. Appends "\n" and writes the whole line at once.
void log_line(std::string_view line);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Tests capture log lines instead of (not in addition to) standard error while a capture is installed.
using LogSink = void (*)(std::string_view line, void* context);
void set_log_sink(LogSink sink, void* context);

}  // namespace corvane
