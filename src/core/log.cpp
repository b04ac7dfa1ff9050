#include "core/log.hpp"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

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

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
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
  // One buffer, one write: lines of concurrent threads stay whole.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  write_all(STDERR_FILENO, buffer.data(), buffer.size());
}

void set_log_sink(LogSink sink, void* context) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mutex);
  slot.sink = sink;
  slot.context = context;
}

}  // namespace corvane
