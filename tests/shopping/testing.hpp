// Shared pieces of the shopping tests: a private sidecar folder (fakes or the build's real ffmpeg and
// ffprobe), clips generated once per run with real ffmpeg, the commands run through the command form.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"
#include "shell/command.hpp"
#include "shell/dispatch.hpp"
#include "support/files.hpp"
#include "support/page_call.hpp"

namespace corvane::shopping::testing {

namespace fs = std::filesystem;

inline fs::path fakes_dir() { return fs::path(CORVANE_TEST_FAKES_DIR); }
// The build's links to Debian's ffmpeg and ffprobe.
inline fs::path real_tool(const char* name) { return fs::path(CORVANE_TEST_BINARY_DIR) / name; }

inline void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder the sidecar lookup points at while it lives (then the lookup goes back to where it pointed
// before). ffmpeg and ffprobe are the fake media tool
// (tests/fakes/media_tool.py, following <name>.plan.json) or links to the real ones.
class Sidecars {
 public:
  Sidecars() : previous_(proc::sidecar_dir()) {
    char pattern[] = "/tmp/corvane-shop-XXXXXX";
    dir_ = mkdtemp(pattern);
    proc::set_sidecar_dir(dir_);
  }
  ~Sidecars() {
    proc::set_sidecar_dir(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Sidecars(const Sidecars&) = delete;
  Sidecars& operator=(const Sidecars&) = delete;

  const fs::path& dir() const { return dir_; }

  Sidecars& fake(const std::string& name, const Json& plan = Json::object()) {
    copy_program(fakes_dir() / "media_tool.py", name);
    this->plan(name, plan);
    return *this;
  }
  Sidecars& real(const char* name) {
    fs::create_symlink(real_tool(name), dir_ / name);
    return *this;
  }
  Sidecars& media_bridge() {
    copy_program(fakes_dir() / "media_bridge.py", "media_bridge");
    return *this;
  }
  void plan(const std::string& name, const Json& plan) { write_file(dir_ / (name + ".plan.json"), json::dump(plan)); }

  // The argument lists of the fake's starts under `name`, in order.
  std::vector<std::vector<std::string>> calls(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto call = json::parse(line);
      if (call && (*call)["name"] == name) out.push_back((*call)["argv"].get<std::vector<std::string>>());
    }
    return out;
  }

 private:
  void copy_program(const fs::path& from, const std::string& name) {
    fs::copy_file(from, dir_ / name, fs::copy_options::overwrite_existing);
    fs::permissions(dir_ / name, fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::path previous_;
  fs::path dir_;
};

// Runs one of the build's real tools to its end.
inline proc::RunResult run_real(const char* name, std::vector<std::string> args) {
  proc::SpawnRequest request;
  request.program = real_tool(name);
  request.args = std::move(args);
  auto ran = proc::run(request);
  EXPECT_TRUE(ran) << ran.error().message;
  return ran ? std::move(*ran) : proc::RunResult{};
}

// ffprobe's bare values of `entries` ("stream=codec_name,width" ...) for one stream selection.
inline std::vector<std::string> probe_values(const fs::path& file, const std::string& select,
                                             const std::string& entries) {
  std::vector<std::string> args{"-v", "error"};
  if (!select.empty()) args.insert(args.end(), {"-select_streams", select});
  args.insert(args.end(),
              {"-show_entries", entries, "-of", "default=nokey=1:noprint_wrappers=1", "file:" + file.native()});
  std::vector<std::string> out;
  for (const auto& line : run_real("ffprobe", args).stdout_lines) {
    if (auto readable = proc::readable_line(line)) out.push_back(*readable);
  }
  return out;
}

// Clips made with real ffmpeg the first time a test asks for them, removed when the run ends:
//   "hd"     1920x1080, 1 s, H.264 with an AAC tone
//   "tone"   a 3 s 440 Hz MP3
class Clips {
 public:
  static const fs::path& get(const std::string& name) {
    static Clips clips;
    std::lock_guard lock(clips.mutex_);
    auto found = clips.made_.find(name);
    if (found != clips.made_.end()) return found->second;
    fs::path file = clips.dir_.path / (name == "tone" ? "tone.mp3" : name + ".mp4");
    std::vector<std::string> args{"-v", "error", "-y"};
    if (name == "hd") {
      args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=1", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-preset",
                               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    } else if (name == "tone") {
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a",
                               "libmp3lame", "-b:a", "64k"});
    } else {
      ADD_FAILURE() << "no clip " << name;
    }
    args.push_back("file:" + file.native());
    auto ran = run_real("ffmpeg", args);
    EXPECT_TRUE(ran.end.succeeded()) << ran.last_stderr.value_or("(no stderr)");
    return clips.made_.emplace(name, std::move(file)).first->second;
  }

 private:
  Clips() = default;
  std::mutex mutex_;
  test_support::TempDir dir_{"corvane-shop-clips"};
  std::map<std::string, fs::path> made_;
};

// `expected` as it stands, or, when it ends in "…", a prefix that the text goes on past (a slot holding
// another program's wording).
inline void expect_text(const std::string& text, const std::string& expected) {
  constexpr std::string_view kMore = "…";
  if (!expected.ends_with(kMore)) {
    EXPECT_EQ(text, expected);
    return;
  }
  const std::string prefix = expected.substr(0, expected.size() - kMore.size());
  EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
}

struct Outcome {
  bool ok = false;
  std::string text;  // the answer's JSON text, or the error text
};

// A command run as the page's call runs it.
template <auto Body>
Outcome call(const char* name, const std::string& payload) {
  auto text = test_support::call_as_page<Body>(name, payload);
  return text ? Outcome{true, std::move(*text)} : Outcome{false, text.error().message};
}

}  // namespace corvane::shopping::testing
