// The bulk scene saves through the command beside the curl program fetching the same URLs in the same
// run, one after another over one kept-alive connection (curl -K with one url/output pair per item),
// from a small in-process loopback server that answers from memory:
//   1. 200 small images (24 KiB each) with save_scene_images_bulk;
//   2. 100 videos of 2 MiB each with save_scene_videos_bulk, and the memory each side needed for them.
// Each figure is the median of `runs` alternating rounds. Our saves bring their files to disk before
// putting them in place (in runs, with one flush of the file system each), and record the private folders
// they stage in as the program does (in a settings folder of the benchmark's own); curl does neither, so
// the ratio includes those costs.
//   scene_saves_bench [runs=3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.hpp"
#include "config/staging_folders.hpp"
#include "core/json.hpp"
#include "shell/dispatch.hpp"

extern char** environ;

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 200;
constexpr std::size_t kImageBytes = 24 * 1024;
constexpr int kVideos = 100;
constexpr std::size_t kVideoBytes = 2 * 1024 * 1024;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "scene_saves_bench: %s\n", why.c_str());
  std::exit(1);
}

// HTTP/1.1 with keep-alive; "/img/..." answers the image body, everything else the video body.
class MemoryServer {
 public:
  MemoryServer() : image_(kImageBytes, 'i'), video_(kVideoBytes, 'v') {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      die("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }

  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The head and the body go out in two sends: without this, the small head waits for a delayed ack.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }

  void serve(int fd) {
    std::string pending;
    char buffer[8192];
    for (;;) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      const bool image = pending.compare(0, 9, "GET /img/") == 0;
      pending.erase(0, end + 4);
      const std::string& body = image ? image_ : video_;
      std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n",
                                     image ? "image/png" : "video/mp4", body.size());
      if (!send_all(fd, head) || !send_all(fd, body)) {
        ::close(fd);
        return;
      }
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::string image_;
  std::string video_;
};

struct Batch {
  std::string command;
  std::string list_key;
  std::vector<std::string> urls;
  std::vector<std::string> names;  // the scene file names the command gives them
};

Batch make_batch(const MemoryServer& server, bool images) {
  Batch batch{images ? "save_scene_images_bulk" : "save_scene_videos_bulk", images ? "images" : "videos", {}, {}};
  const int count = images ? kImages : kVideos;
  for (int i = 1; i <= count; ++i) {
    batch.urls.push_back(server.url(images ? fmt::format("/img/{}.png", i) : fmt::format("/video/{}.mp4", i)));
    batch.names.push_back(fmt::format("scene_{:03}.{}", i, images ? "png" : "mp4"));
  }
  return batch;
}

double ours(const Batch& batch, const fs::path& base) {
  Json items = Json::array();
  for (std::size_t i = 0; i < batch.urls.size(); ++i) items.push_back({{"sceneId", i + 1}, {"url", batch.urls[i]}});
  CommandPayload payload;
  const Json args = {{"args", {{"baseDir", base.string()}, {"projectFolder", "ours"}, {batch.list_key, items}}}};
  payload.value = *json::parse_generic(json::dump(args));
  const shell::CommandEntry* entry = shell::find_command(app::command_catalogue(), batch.command);
  shell::AppHandle app;
  const auto start = Clock::now();
  shell::Reply reply = shell::run_command(*entry, app, payload);
  const double took = seconds_since(start);
  if (!reply || reply->text != std::to_string(batch.urls.size())) {
    die(fmt::format("{} answered {}", batch.command, reply ? reply->text : reply.error().message));
  }
  return took;
}

// Seconds and the child's peak resident memory in KiB.
std::pair<double, long> curl(const Batch& batch, const fs::path& base) {
  const fs::path folder = base / "curl";
  fs::create_directories(folder);
  const fs::path config = base / "curl.cfg";
  {
    std::ofstream out(config);
    for (std::size_t i = 0; i < batch.urls.size(); ++i) {
      out << "url = \"" << batch.urls[i] << "\"\noutput = \"" << (folder / batch.names[i]).string() << "\"\n";
    }
  }
  std::string config_text = config.string();
  std::vector<char*> argv{const_cast<char*>("curl"),
                          const_cast<char*>("-s"),
                          const_cast<char*>("-S"),
                          const_cast<char*>("--fail"),
                          const_cast<char*>("-K"),
                          config_text.data(),
                          nullptr};
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) die("cannot start curl");
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("curl failed");
  const double took = seconds_since(start);
  for (const std::string& name : batch.names) {
    if (!fs::exists(folder / name)) die("curl did not write " + name);
  }
  return {took, usage.ru_maxrss};
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  MemoryServer server;
  const fs::path base = fs::temp_directory_path() / fmt::format("corvane-scene-bench-{}", ::getpid());
  const fs::path settings = fs::temp_directory_path() / fmt::format("corvane-scene-bench-settings-{}", ::getpid());
  ::setenv("LOCALAPPDATA", settings.c_str(), 1);
  config::remember_staging_folders();

  for (bool images : {true, false}) {
    const Batch batch = make_batch(server, images);
    std::vector<double> our_times;
    std::vector<double> curl_times;
    long our_growth = 0;
    long curl_rss = 0;
    for (int run = 0; run < runs; ++run) {
      fs::remove_all(base);
      fs::create_directories(base);
      const long before = peak_rss_kib();
      our_times.push_back(ours(batch, base));
      our_growth = std::max(our_growth, peak_rss_kib() - before);
      auto [took, rss] = curl(batch, base);
      curl_times.push_back(took);
      curl_rss = std::max(curl_rss, rss);
    }
    const double ours_s = median(our_times);
    const double curl_s = median(curl_times);
    const std::string what = images ? fmt::format("{} images of {} KiB", kImages, kImageBytes / 1024)
                                    : fmt::format("{} videos of {} MiB", kVideos, kVideoBytes >> 20);
    std::printf(
        "%s: command %.3f s, curl %.3f s (median of %d); our peak RSS growth %ld KiB, curl's peak RSS %ld KiB\n",
        what.c_str(), ours_s, curl_s, runs, our_growth, curl_rss);
    std::printf("BENCH|scene saves, %s, command vs curl|%.3f|%.3f|s\n", what.c_str(), ours_s, curl_s);
    if (!images) {
      std::printf("BENCH|scene saves, %s, our RSS growth vs curl's whole RSS|%.1f|%.1f|MiB\n", what.c_str(),
                  our_growth / 1024.0, curl_rss / 1024.0);
    }
  }
  fs::remove_all(base);
  fs::remove_all(settings);
  return 0;
}
