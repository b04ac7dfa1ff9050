#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace corvane::test_support {

// Reads a /proc file with plain read(): when its process or thread ends between open and read the
// read fails with ESRCH, which iostreams would turn into an exception. Such a file reads as empty.
inline std::string read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return got < 0 ? std::string() : content;
}

// True once the process is gone or only a zombie waiting for its parent.
inline bool process_gone(int pid) {
  const std::string content = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (content.empty()) return true;
  const auto paren = content.rfind(')');
  return paren != std::string::npos && paren + 2 < content.size() && content[paren + 2] == 'Z';
}

}  // namespace corvane::test_support
