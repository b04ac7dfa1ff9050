#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log_output.hpp"
#include "platform/startup.hpp"

namespace corvane::platform {

namespace {

constexpr int LARGE_ALLOCATION_BYTES = 512 * 1024;

void mark_cloexec_by_listing() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    for (int fd = 3; fd < 1024; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return;
  }
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}

void* thread_entry(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // Standard input, output and error stay inheritable; children get their own anyway.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_cloexec_by_listing();
  install_log_output();
  // The bridge takes bodies of tens of megabytes on pool threads. With the allocator's moving threshold
  // a freed big buffer raises it, the next ones land in the threads' heaps and stay resident after the
  // request; a fixed threshold keeps every big buffer a mapping of its own, returned when freed. The
  // price is paid on every such allocation (fresh pages, then an unmapping felt by all threads), so a
  // path that needs buffers this large over and over keeps and reuses them (a long answer's pieces).
  mallopt(M_MMAP_THRESHOLD, LARGE_ALLOCATION_BYTES);
}

Status run_on_thread_with_stack(std::size_t stack_size, const char* name, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (const int err = pthread_attr_init(&attr); err != 0) return fail(std::strerror(err));
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (err == 0) err = pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace corvane::platform
