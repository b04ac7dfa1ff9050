// A child program for the process tests. Each argument is one step, run in order:
//   out:TEXT        TEXT and "\n" on stdout          err:TEXT     the same on stderr
//   raw:HEX         the bytes in HEX on stdout, nothing added (no newline, invalid UTF-8, ...)
//   many:N          N numbered lines on stdout       exit:N       exit with status N
//   fill:N          N bytes "x" on stdout, no newline
//   echo            copy stdin to stdout until end of file
//   sleep:MS        sleep                            signal:N     raise signal N (default action)
//   ignore:N        ignore signal N from now on (inherited by a grandchild forked later)
//   grandchild:MS   fork a grandchild that keeps stdout and stderr open for MS, print its pid
//   env:NAME        "NAME=value" or "NAME unset"     env          the whole environment
//   fds             "fds:" and the open descriptor numbers, comma-separated
//   cwd             the working folder               pgid         "pgid:own" when leading its own group
//   sigpipe         "sigpipe:default" or "sigpipe:ignored"
//   cat:PATH        the file's whole content on stdout, as one line ("cat failed" when it cannot be read)
// Without an exit step the program exits 0 after the last step.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(120);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void line(std::string_view text) {
  std::string s(text);
  s += '\n';
  write_all(1, s);
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view step = argv[i];
    auto colon = step.find(':');
    std::string_view name = step.substr(0, colon);
    std::string value = colon == std::string_view::npos ? std::string() : std::string(step.substr(colon + 1));

    if (name == "out") {
      line(value);
    } else if (name == "err") {
      write_all(2, value + "\n");
    } else if (name == "raw") {
      write_all(1, from_hex(value));
    } else if (name == "many") {
      long n = std::atol(value.c_str());
      for (long k = 0; k < n; ++k) line("line " + std::to_string(k));
    } else if (name == "fill") {
      const std::string chunk(64 * 1024, 'x');
      for (long left = std::atol(value.c_str()); left > 0; left -= static_cast<long>(chunk.size())) {
        write_all(1, std::string_view(chunk).substr(0, static_cast<std::size_t>(std::min<long>(left, chunk.size()))));
      }
    } else if (name == "exit") {
      return std::atoi(value.c_str());
    } else if (name == "echo") {
      char buffer[4096];
      for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;) write_all(1, std::string_view(buffer, n));
    } else if (name == "sleep") {
      sleep_ms(std::atol(value.c_str()));
    } else if (name == "signal") {
      ::signal(std::atoi(value.c_str()), SIG_DFL);
      ::raise(std::atoi(value.c_str()));
      sleep_ms(5000);
      return 121;
    } else if (name == "ignore") {
      ::signal(std::atoi(value.c_str()), SIG_IGN);
    } else if (name == "grandchild") {
      pid_t pid = ::fork();
      if (pid < 0) return 122;
      if (pid == 0) {
        sleep_ms(std::atol(value.c_str()));
        std::_Exit(0);
      }
      line(std::to_string(pid));
    } else if (name == "env") {
      if (value.empty()) {
        for (char** e = environ; *e; ++e) line(*e);
      } else {
        const char* v = std::getenv(value.c_str());
        line(v ? value + "=" + v : value + " unset");
      }
    } else if (name == "fds") {
      std::string list;
      DIR* dir = ::opendir("/proc/self/fd");
      if (!dir) return 123;
      std::vector<int> fds;
      while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);
      }
      ::closedir(dir);
      std::sort(fds.begin(), fds.end());
      for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
      line("fds:" + list);
    } else if (name == "cwd") {
      char buffer[4096];
      line(::getcwd(buffer, sizeof buffer) ? buffer : "?");
    } else if (name == "sigpipe") {
      struct sigaction current {};
      ::sigaction(SIGPIPE, nullptr, &current);
      line(current.sa_handler == SIG_IGN ? "sigpipe:ignored" : "sigpipe:default");
    } else if (name == "cat") {
      std::FILE* file = std::fopen(value.c_str(), "rb");
      if (!file) {
        line("cat failed");
        continue;
      }
      std::string content;
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
      std::fclose(file);
      line(content);
    } else if (name == "pgid") {
      line(::getpgid(0) == ::getpid() ? "pgid:own" : "pgid:inherited");
    } else {
      write_all(2, "child_helper: unknown step " + std::string(step) + "\n");
      return 124;
    }
  }
  return 0;
}
