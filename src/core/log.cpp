#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace corvane {
namespace {

struct SinkSlot {
  std::mutex mutex;
  LogSink sink = nullptr;
  void* context = nullptr;
};

SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void log_line(std::string_view line) {
  {
    SinkSlot& slot = sink_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.sink != nullptr) {
      slot.sink(line, slot.context);
      return;
    }
  }
  // One buffer, one write: standard error is unbuffered, so the whole line goes out in one write while
  // the stream's lock keeps other threads' lines out of it. A failing standard error has nowhere left
  // to be reported.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  (void)std::fwrite(buffer.data(), 1, buffer.size(), stderr);
}

void set_log_sink(LogSink sink, void* context) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  slot.sink = sink;
  slot.context = context;
}

}  // namespace corvane
