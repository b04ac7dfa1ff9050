// Shared pieces of the clip-edit tests: private temp, runtime and cache folders and a sidecar folder per test, the
// fake renderer and its script, real ffmpeg/ffprobe (the build's links) or scripts in their place, clips
// generated once per build, and calling a body the way the page does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "proc/child.hpp"
#include "proc/run.hpp"
#include "shell/command.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/page_call.hpp"

namespace corvane::clip_edit::testing {

namespace fs = std::filesystem;
using test_support::LogCapture;

// The build's link to a real tool; a missing one fails the test (never a skip).
inline fs::path real_tool(const char* name) {
  std::error_code ec;
  auto target = fs::canonical(fs::path(CORVANE_TEST_BINARY_DIR) / name, ec);
  if (ec) ADD_FAILURE() << name << " is missing beside the build: install ffmpeg";
  return target;
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A clip made by ffmpeg from its lavfi sources, once per build folder: the arguments go between
// "-y -v error" and the output file. Concurrent tests race harmlessly, each renaming a whole file into place.
inline fs::path clip(const std::string& name, const std::vector<std::string>& args) {
  const fs::path dir = fs::path(CORVANE_TEST_BINARY_DIR) / "tests" / "clip_edit_clips";
  const fs::path file = dir / name;
  if (fs::exists(file)) return file;
  fs::create_directories(dir);
  const fs::path partial = dir / (std::to_string(::getpid()) + "." + name);
  proc::SpawnRequest request;
  request.program = real_tool("ffmpeg");
  request.args = {"-y", "-v", "error"};
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.args.push_back(partial.string());
  auto ran = proc::run(request);
  if (!ran || !ran->end.succeeded()) {
    ADD_FAILURE() << "could not make " << name << ": " << (ran ? ran->last_stderr.value_or("") : ran.error().message);
    return file;
  }
  fs::rename(partial, file);
  return file;
}

// One second, 160x120 at 25 fps with a tone.
inline fs::path clip_with_audio() {
  return clip("src.mp4",
              {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
               "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}
// Half a second at 30000/1001 fps, no sound.
inline fs::path clip_without_audio() {
  return clip("noaudio.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=0.5", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// A per-test temp folder (TMPDIR), runtime folder and cache folder, so that the clip-edit folders are the
// test's own, and a sidecar folder with the fake renderer.
class ClipEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-clip-XXXXXX";
    root_ = mkdtemp(pattern);
    temp_ = root_ / "tmp";
    sidecars_ = root_ / "sidecars";
    fs::create_directories(temp_);
    fs::create_directories(sidecars_);
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(fs::path(CORVANE_TEST_FAKES_DIR) / "media_bridge.py", sidecars_ / "media_bridge");
    fs::permissions(sidecars_ / "media_bridge", fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
      previous_env_.emplace_back(name, getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
    }
    setenv("TMPDIR", temp_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("FAKE_SIDECAR_LOG", (root_ / "sidecar.log").c_str(), 1);
    setenv("FAKE_CLIP_SCRIPT", (root_ / "script.json").c_str(), 1);
    script(Json::object());
    proc::set_sidecar_dir(sidecars_);
  }
  void TearDown() override {
    proc::set_sidecar_dir(std::nullopt);
    unsetenv("FAKE_SIDECAR_LOG");
    unsetenv("FAKE_CLIP_SCRIPT");
    for (const auto& [name, value] : previous_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // What the fake renderer does on its next starts.
  void script(const Json& behaviour) { write_file(root_ / "script.json", json::dump(behaviour)); }

  // The fake renderer's starts: each one's arguments, those after the mode flag decoded from base64
  // (the plain word "proxy" stays as it is). The source is handed over under the user's file name in a
  // private folder we hold (/proc/<our pid>/fd/<n>/<name>), leading to the file we opened: such an
  // argument reads as "held <name>:" followed by what the renderer read through it.
  std::vector<std::vector<std::string>> renderer_calls() const {
    const std::regex held("/proc/" + std::to_string(::getpid()) + "/fd/[0-9]+/([^/]+)");
    std::vector<std::vector<std::string>> calls;
    for (const Json& record : test_support::read_json_lines(root_ / "sidecar.log")) {
      if (!record.contains("clip_edit")) continue;
      std::vector<std::string> call;
      for (const auto& arg : record["argv"]) {
        const std::string raw = arg.get<std::string>();
        if (call.empty() || raw == "proxy") {
          call.push_back(raw);
          continue;
        }
        auto decoded = base64::decode(raw);
        EXPECT_TRUE(decoded) << "not base64: " << raw;
        call.push_back(decoded.value_or("<not base64>"));
        if (std::smatch name; call.size() == 2 && std::regex_match(call.back(), name, held)) {
          call.back() = "held " + name[1].str() + ":" + record.value("read", std::string());
        }
      }
      calls.push_back(std::move(call));
    }
    return calls;
  }

  // A sidecar that is the real tool (a link), or a shell script of the test's.
  void real_sidecar(const char* name) { fs::create_symlink(real_tool(name), sidecars_ / name); }
  void script_sidecar(const char* name, const std::string& body) {
    write_file(sidecars_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(sidecars_ / name, fs::perms::owner_all, fs::perm_options::replace);
  }
  // The real tool, each start's arguments appended to a log first (one line per start).
  fs::path recording_sidecar(const char* name) {
    const fs::path log = root_ / (std::string(name) + ".argv");
    script_sidecar(name,
                   "printf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec '" + real_tool(name).string() + "' \"$@\"");
    return log;
  }

  // The program's working and cache folders.
  fs::path work_dir() const { return root_ / "runtime" / "corvane"; }
  fs::path cache_dir() const { return root_ / "cache" / "corvane"; }

  // The files in the temp, runtime and cache folders.
  std::vector<fs::path> temp_files() const {
    std::vector<fs::path> out;
    for (const fs::path& folder : {temp_, root_ / "runtime", root_ / "cache"}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) out.push_back(entry.path());
      }
    }
    return out;
  }

  fs::path root_;
  fs::path temp_;
  fs::path sidecars_;
  std::vector<std::pair<std::string, std::optional<std::string>>> previous_env_;
};

// Runs a body as the page's call does, with these dialogs.
template <auto Body>
Result<std::string> call_as_page(std::string_view name, std::string_view payload,
                                 platform::Dialogs* dialogs = nullptr) {
  shell::AppHandle app;
  if (dialogs != nullptr) app.dialogs = dialogs;
  return test_support::call_as_page<Body>(name, payload, app);
}

inline std::string payload(const fs::path& path, std::string_view segments) {
  return "{\"path\":" + json::dump(Json(path.string())) + ",\"segments\":" + std::string(segments) + "}";
}

}  // namespace corvane::clip_edit::testing

namespace corvane::clip_edit::testing {

// A folder dialog that answers at once: the folder set, or cancel (none), or a dialog job that breaks.
class ScriptedDialogs : public platform::Dialogs {
 public:
  std::optional<fs::path> folder;
  bool breaks = false;
  int shown = 0;
  std::optional<platform::DialogRequest> last;

  Result<std::optional<fs::path>> show(const platform::DialogRequest& request) override {
    ++shown;
    last = request;
    if (breaks) throw std::runtime_error("dialog broke");
    return folder;
  }
};

}  // namespace corvane::clip_edit::testing
