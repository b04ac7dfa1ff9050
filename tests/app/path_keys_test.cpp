// Every page key and bridge route that carries a path, held in one table checked against the catalogue's
// shapes and the bridge's route table: a key or route added later must be sorted into it, as a path with
// the way it is used or as something else. Then each path row is driven through the real command bodies
// (or the running bridge) with another user's link planted on the way to its path and at its end, and with
// the user's own link where another user could have given it its name (in a folder anyone may write, in a
// sticky folder of the other user's, in the user's own folder lying in one anyone may write): each is
// refused with the walk's cause, and nothing of the user's private folder is read or changed.
//
// Only root can make a link belong to another user: without it the path cases are skipped.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/social_search.hpp"
#include "app/catalogue.hpp"
#include "app/other_users.hpp"
#include "bridge/answers.hpp"
#include "bridge/loopback_client.hpp"
#include "bridge/routes.hpp"
#include "bridge/running_server.hpp"
#include "clip_edit/support.hpp"
#include "config/settings.hpp"
#include "core/base64.hpp"
#include "render/jobs.hpp"
#include "shell/dispatch.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_dialogs.hpp"
#include "support/waiting.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;

// Far above what any of these calls needs: a refusal comes before any child starts.
constexpr auto kBound = 60s;

// ---- The table ----

enum class Use { read, write_into, create_in, child, exists };

std::string_view use_name(Use use) {
  switch (use) {
    case Use::read:
      return "read";
    case Use::write_into:
      return "write into";
    case Use::create_in:
      return "create in";
    case Use::child:
      return "hand to a child";
    case Use::exists:
      return "test for existence";
  }
  return "?";
}

// What the path names: a file (the link planted at its end is the file's name), or a folder (the link is
// the folder; `leaf`, when given, is the file the command is told to write there).
enum class Names { file, folder };

// A command's answer (its JSON text, or its error text), or a route's status and body.
struct Outcome {
  bool ok = false;
  int status = 0;
  std::string text;
};

class PathsFromOutside;
using Call = Outcome (*)(PathsFromOutside& bench, const std::string& path);
using Check = void (*)(const Outcome& out, const std::string& cause);

enum class Scenario {
  their_link_on_the_way,
  their_link_at_the_end,
  own_link_in_an_open_folder,
  own_link_in_their_sticky_folder,  // the other user may rename anything in a sticky folder of theirs
  own_link_below_an_open_folder,    // the user's folder, holding the link, moved to its name by the other user
};

// Where a case planted its link, and the path the call is given.
struct Planted {
  std::string path;
  std::string link;
  std::string cause;
};
using Plant = Planted (*)(PathsFromOutside& bench, Scenario scenario);

// A command's refusal: an error whose text carries the walk's cause.
void refused(const Outcome& out, const std::string& cause) {
  EXPECT_FALSE(out.ok) << out.text;
  EXPECT_NE(out.text.find(cause), std::string::npos) << out.text;
}

// The existence check never fails: a refused path is no file.
void answers_false(const Outcome& out, const std::string&) {
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "false");
}

std::string error_member(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object() || !parsed->contains("error") || !(*parsed)["error"].is_string()) return {};
  return (*parsed)["error"].get<std::string>();
}

// The file route answers as for a file it does not serve, or for an output folder it cannot use.
void file_not_served(const Outcome& out, const std::string&) {
  const std::string error = error_member(out.text);
  EXPECT_TRUE((out.status == 404 && error == bridge::FLOW_FILE_NOT_FOUND) || (out.status == 503 && !error.empty()))
      << out.status << " " << out.text;
}

void reference_not_served(const Outcome& out, const std::string&) {
  EXPECT_EQ(out.status, 404) << out.text;
  EXPECT_EQ(error_member(out.text), bridge::FLOW_REFERENCE_FILE_NOT_FOUND);
}

// A task whose reference images cannot be saved is not queued.
void task_not_queued(const Outcome& out, const std::string&) {
  EXPECT_EQ(out.status, 500) << out.text;
  EXPECT_FALSE(error_member(out.text).empty()) << out.text;
}

// A result image that cannot be saved, and no address to keep instead, fails the task.
void task_failed(const Outcome& out, const std::string&) {
  EXPECT_EQ(out.status, 200) << out.text;
  const Json task = json::parse(out.text).value_or(Json());
  EXPECT_EQ(task.value("status", std::string()), "failed") << out.text;
  EXPECT_TRUE(task.contains("result_url") && task["result_url"].is_null()) << out.text;
}

struct PathRow {
  std::string_view where;  // a command, or a route "METHOD pattern"
  std::string_view key;    // the page key ("record.field|alias", "list[].field"); "(dialog)" for a dialog's
                           // answer; empty for a route
  Use use;
  Names names;
  std::string_view leaf;  // the file's name (a file), or the file written in the folder (empty: none named)
  Call call;
  Check check = refused;
  Plant plant = nullptr;  // where the path is not the page's own text: the row plants its links itself
};

constexpr std::string_view kDialog = "(dialog)";

struct NotAPath {
  std::string_view where;
  std::string_view key;
  std::string_view what;
};

// Keys and routes whose text names no file or folder of the user's.
const std::vector<NotAPath> kNotPaths{
    {"start_rendering", "args.payload.job_id|jobId", "a job id"},
    {"start_rendering", "args.payload.subtitle_font_preset|subtitleFontPreset", "a font preset's name"},
    {"start_rendering", "args.payload.subtitle_box_style|subtitleBoxStyle", "a style's name"},
    {"start_rendering", "args.payload.subtitle_box_background_color|subtitleBoxBackgroundColor", "a colour"},
    {"start_rendering", "args.payload.subtitle_box_text_color|subtitleBoxTextColor", "a colour"},
    {"start_rendering", "args.payload.subtitle_emphasis_text_color|subtitleEmphasisTextColor", "a colour"},
    {"start_rendering", "args.payload.render_device|renderDevice", "a device's name"},
    {"start_rendering", "args.payload.phase3_render_mode|phase3RenderMode", "a mode's name"},
    {"youtube_analyze", "url", "a web address"},
    {"youtube_download", "url", "a web address"},
    {"youtube_download", "fileName", "a name sanitised to a plain file name, given in the output folder"},
    {"social_search", "platform", "a platform's name"},
    {"social_search", "query", "search text"},
    {"social_search", "mode", "a mode's name"},
    {"youtube_search", "keyword", "search text"},
    {"youtube_channel", "args.channel_url|channelUrl", "a channel's address or handle"},
    {"youtube_channel_avg_views", "channelInput", "a channel's address or handle"},
    {"select_output_directory", "title", "a dialog's title"},
    {"download_url_to_save_dialog", "url", "a web address"},
    {"download_url_to_save_dialog", "defaultFilename", "a name suggested to the save dialog"},
    {"download_url_to_save_dialog", "dialogTitle", "a dialog's title"},
    {"save_scene_images_bulk", "args.projectFolder", "a name sanitised to a plain folder name, made in baseDir"},
    {"save_scene_videos_bulk", "args.projectFolder", "a name sanitised to a plain folder name, made in baseDir"},
    {"save_scene_videos_bulk", "args.videos[].url", "a web address; anything else is skipped"},
    {"save_scene_audios_bulk", "args.projectFolder", "a name sanitised to a plain folder name, made in baseDir"},
    {"save_scene_audios_bulk", "args.audios[].url", "a web address; anything else is skipped"},
    {"analyze_shopping_video_file_for_gemini", "args.apiUrl", "a web address"},
    {"analyze_shopping_video_file_for_gemini", "args.authToken", "a token"},
    {"analyze_shopping_video_file_for_gemini", "args.jobId", "a job id"},
    {"analyze_shopping_video_file_for_gemini", "args.sourceUrl", "text sent to the analysis service"},
    {"analyze_shopping_video_file_for_gemini", "args.downloadPath", "text sent to the analysis service, never opened"},
    {"render_ai_longform_subtitle_preview", "text", "subtitle text"},
    {"render_ai_longform_subtitle_preview", "fontPreset", "a font preset's name"},
    {"render_ai_longform_subtitle_preview", "mode", "a mode's name"},
    {"GET /health", "", "no file"},
    {"GET /tasks/next-batch", "", "tasks in memory"},
    {"GET /tasks/next", "", "tasks in memory"},
    {"POST /input/type", "", "keyboard input"},
    {"POST /input/click", "", "pointer input"},
    {"POST /input/hotkey", "", "keyboard input"},
    {"POST /tasks/cancel-job", "", "tasks in memory"},
    {"POST /tasks/clear-pending", "", "tasks in memory"},
    {"GET /tasks/{}", "", "a task in memory"},
    {"POST /tasks/{}/fail/**", "", "a task in memory"},
};

const std::vector<PathRow>& path_rows();

// ---- What the catalogue and the bridge say ----

// "command key" or "METHOD pattern", as the table names them.
std::string row_name(std::string_view where, std::string_view key) {
  return key.empty() ? std::string(where) : std::string(where) + " " + std::string(key);
}

std::string member_name(const shell::ShapeMember& member) {
  std::string name(member.name);
  if (!member.alias.empty()) name += "|" + std::string(member.alias);
  return name;
}

// The keys below `at` whose value may hold text: texts, lists of texts, generic values, and the fields of
// records (and of records in lists) that do.
void text_keys(const shell::Shape& shape, const std::string& at, std::vector<std::string>& out, int depth = 0) {
  using K = shell::Shape::Kind;
  ASSERT_LT(depth, 16) << "a shape nested too deep at " << at;
  switch (shape.kind) {
    case K::text:
    case K::any:
      out.push_back(at);
      return;
    case K::list:
      ASSERT_NE(shape.item, nullptr) << at;
      if (shape.item->kind == K::record) {
        for (const auto& field : shape.item->members) {
          text_keys(*field.shape, at + "[]." + member_name(field), out, depth + 1);
        }
      } else {
        text_keys(*shape.item, at + "[]", out, depth + 1);
      }
      return;
    case K::record:
      for (const auto& field : shape.members) text_keys(*field.shape, at + "." + member_name(field), out, depth + 1);
      return;
    default:
      return;
  }
}

std::set<std::string> program_names() {
  std::set<std::string> names;
  for (const shell::CommandEntry& entry : app::command_catalogue()) {
    std::vector<std::string> keys;
    for (const auto& key : entry.shape->keys) text_keys(*key.shape, member_name(key), keys);
    for (const std::string& key : keys) names.insert(row_name(entry.name, key));
  }
  for (const auto& route : bridge::flow_bridge_routes()) names.insert(row_name(route.method, route.pattern));
  return names;
}

TEST(PathKeyTable, HoldsEveryKeyAndRouteOfTheProgramOnce) {
  std::map<std::string, int> listed;
  for (const PathRow& row : path_rows()) {
    if (row.key != kDialog) ++listed[row_name(row.where, row.key)];
  }
  for (const NotAPath& row : kNotPaths) ++listed[row_name(row.where, row.key)];
  const std::set<std::string> found = program_names();
  for (const std::string& name : found) {
    EXPECT_TRUE(listed.count(name)) << name << " is neither a path nor listed as not a path";
  }
  for (const auto& [name, times] : listed) {
    EXPECT_TRUE(found.count(name)) << name << " is listed, but the program has no such key or route";
    EXPECT_EQ(times, 1) << name << " is listed " << times << " times";
  }
  // A dialog's answer is no key: its command must still be there.
  for (const PathRow& row : path_rows()) {
    if (row.key != kDialog) continue;
    EXPECT_NE(shell::find_command(app::command_catalogue(), row.where), nullptr) << row.where;
  }
}

// ---- The cases ----

// Every open, read, write, creation, removal and rename in a folder (and on the folder itself), by anyone.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(),
                                  IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF),
              0);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // What happened since the last call: "<mask in hex> <name>" each.
  std::vector<std::string> take() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen.push_back(fmt::format("{:#x} {}", event->mask, event->len ? event->name : ""));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

// Every file, folder and link below `folder`: its kind and content (by its size and hash) or target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return seen;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    const auto status = fs::symlink_status(path, ec);
    std::string what;
    if (fs::is_symlink(status)) {
      what = "link to " + fs::read_symlink(path, ec).native();
    } else if (fs::is_directory(status)) {
      what = "folder";
    } else {
      const std::string content = read_file(path);
      what = fmt::format("{} bytes, {:x}", content.size(), std::hash<std::string>()(content));
    }
    seen[path.native()] = std::move(what);
  }
  return seen;
}

// What differs between two snapshots, one line each.
std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> found;
  for (const auto& [path, what] : after) {
    auto was = before.find(path);
    if (was == before.end()) {
      found.push_back("added " + path + " (" + what + ")");
    } else if (was->second != what) {
      found.push_back("changed " + path + " (" + was->second + " -> " + what + ")");
    }
  }
  for (const auto& [path, what] : before) {
    if (!after.count(path)) found.push_back("removed " + path);
  }
  return found;
}

class RecordingEvents final : public shell::EventSink {
 public:
  std::optional<std::string> emit(std::string_view name, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::string(name) + " " + json_payload);
    return std::nullopt;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// What the commands are handed by the shell. Render jobs outlive the call that started them, so their
// state and the event sink live as long as the program.
struct Shell {
  RecordingEvents events;
  shell::StateRegistry states;
  test_support::RecordingDialogs dialogs;
  shell::AppHandle app;
  std::shared_ptr<bridge::FlowBridgeState> bridge = std::make_shared<bridge::FlowBridgeState>();
  // The folder (or, for a save dialog, the folder of the file) every dialog answers; a dialog's row puts
  // its path in `dialog_answer` instead.
  fs::path dialog_folder;
  std::optional<fs::path> dialog_answer;

  Shell() {
    states.manage(std::make_shared<render::RenderingState>());
    states.manage(bridge);
    dialogs.answer = [this](const platform::DialogRequest& request) -> test_support::RecordingDialogs::Answer {
      if (dialog_answer) return std::optional<fs::path>(*dialog_answer);
      if (request.kind == platform::DialogKind::folder) return std::optional<fs::path>(dialog_folder);
      return std::optional<fs::path>(dialog_folder / request.default_name.value_or("file"));
    };
    app.events = &events;
    app.states = &states;
    app.dialogs = &dialogs;
  }
};

Shell& the_shell() {
  static Shell* shell = new Shell();
  return *shell;
}

// The files in the user's private folder: named as the commands name the files they write, and as the
// sources the cases lead to.
const std::vector<std::string> kMine{
    "clip_edit_export.mp4",
    "cookies.txt",
    "corvane-extension.zip",
    "refer1.png",
    "scene_001.png",
    "secret.mp3",
    "secret.mp4",
    "secret.png",
    "tts_original_audio.mp3",
    "tts_playback_1_0x.wav",
};

class PathsFromOutside : public ::testing::Test {
 public:
  // ---- What the table's calls use ----

  Outcome command(std::string_view name, const Json& payload) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    shell::PageCall call;
    call.command = std::string(name);
    const std::string text = json::dump(payload);
    call.payload = text;
    call.respond = [promise](shell::Reply reply) { promise->set_value(std::move(reply)); };
    if (!shell::invoke_handler(app::command_catalogue(), the_shell().app, call)) return {false, 0, "no such command"};
    auto future = promise->get_future();
    if (future.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer within " << kBound.count() << " s";
      return {false, 0, "<no answer>"};
    }
    shell::Reply reply = future.get();
    if (!reply) return {false, 0, reply.error().message};
    auto text_answer = shell::read_to_end(std::move(*reply));
    if (!text_answer) return {false, 0, text_answer.error().message};
    return {true, 0, *text_answer};
  }

  Outcome request(std::string_view method, const std::string& target, const std::string& body = {}) {
    bridge::test_support::LoopbackClient client(port_);
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}: {}\r\nContent-Length: {}\r\n\r\n{}",
                                   method, target, bridge::FLOW_BRIDGE_TOKEN_HEADER, token_, body.size(), body);
    EXPECT_TRUE(client.send(text));
    const std::string answer = client.read_all();
    Outcome out;
    if (answer.size() > 12 && answer.starts_with("HTTP/1.1 ")) out.status = std::atoi(answer.c_str() + 9);
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end != std::string::npos) out.text = answer.substr(head_end + 4);
    out.ok = out.status >= 200 && out.status <= 299;
    return out;
  }

  void set_output_dir(const std::string& folder) {
    bridge::FlowBridgeLock lock(*the_shell().bridge);
    the_shell().bridge->config.output_dir = folder;
  }

  // A task of one scene, queued with these reference images (web addresses).
  Outcome create_task(const std::vector<std::string>& references = {}) {
    Json body{{"jobId", "paths"}, {"sceneId", 1}, {"prompt", "a scene"}};
    if (!references.empty()) body["referenceImageUrls"] = references;
    return request("POST", "/tasks", json::dump(body));
  }

  void answer_dialogs_with(const std::string& path) { the_shell().dialog_answer = path; }

  std::string web(std::string_view path) const { return server_->url(path); }
  std::string good(std::string_view name) const { return (root_ / "good" / name).native(); }
  std::string out_folder() const { return (root_ / "out").native(); }

  // Another user's link at `at`, as they would make it in a folder they may write; or the user's own.
  static void link(const fs::path& target, const fs::path& at, bool theirs) {
    if (theirs) {
      test_support::their_link(target, at);
    } else {
      fs::create_symlink(target, at);
    }
  }

  static bool theirs(Scenario scenario) {
    return scenario == Scenario::their_link_on_the_way || scenario == Scenario::their_link_at_the_end;
  }

  static std::string cause_of(const fs::path& link, Scenario scenario) {
    if (theirs(scenario)) return link.native() + " is a link of another user";
    if (scenario == Scenario::own_link_below_an_open_folder) {
      return link.native() + " is a link below a folder other users may change";
    }
    return link.native() + " is a link in a folder other users may change";
  }

  // The folder the user's own link lies in, `folder` (the shared folder, everyone's) arranged as the
  // scenario has it.
  static fs::path arranged(const fs::path& folder, Scenario scenario) {
    if (scenario == Scenario::own_link_in_their_sticky_folder) {
      EXPECT_EQ(::chown(folder.c_str(), test_support::kNobody, test_support::kNobody), 0);
      ::chmod(folder.c_str(), 01777);
    }
    if (scenario != Scenario::own_link_below_an_open_folder) return folder;
    // As the other user left it: the user's folder (only the user may change it) renamed into theirs.
    const fs::path moved = folder / "moved";
    fs::create_directories(moved);
    ::chmod(moved.c_str(), 0755);
    return moved;
  }

  // The bridge's reference image of a fresh task, saved in the shared folder; then the folder it lies in
  // (on the way) or the image itself (at its end) taken by a link into the user's private folder.
  static Planted plant_reference(PathsFromOutside& b, Scenario scenario) {
    b.set_output_dir(b.shared().native());
    const Outcome created = b.create_task({b.web("/img/reference.png")});
    EXPECT_EQ(created.status, 200) << created.text;
    const Json task = json::parse(created.text).value_or(Json());
    if (!task.contains("reference_image_paths") || task["reference_image_paths"].empty()) {
      ADD_FAILURE() << "no reference image was saved: " << created.text;
      return {};
    }
    const fs::path saved = task["reference_image_paths"][0].get<std::string>();
    const std::string url = task["reference_image_urls"][0].get<std::string>();
    b.reference_key_ = url.substr(url.rfind('/') + 1);
    fs::path at = saved;
    fs::path target = b.mine() / "secret.png";
    if (scenario == Scenario::their_link_on_the_way) {
      at = saved.parent_path();
      target = b.mine();
    }
    // The folders the bridge made on the way lie in the shared folder (everyone's); the one holding the
    // image is arranged as the scenario has it.
    switch (scenario) {
      case Scenario::own_link_in_an_open_folder:
        ::chmod(at.parent_path().c_str(), 0777);
        break;
      case Scenario::own_link_in_their_sticky_folder:
        arranged(at.parent_path(), scenario);
        break;
      case Scenario::own_link_below_an_open_folder:
        ::chmod(at.parent_path().c_str(), 0755);
        break;
      default:
        break;
    }
    fs::remove_all(at);
    link(target, at, theirs(scenario));
    return {saved.native(), at.native(), cause_of(at, scenario)};
  }

  std::string reference_key_;

 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making a link another user's needs root";
    root_ = test_support::make_test_root("corvane-paths");
    ASSERT_FALSE(root_.empty());
    for (const char* folder : {"tmp", "runtime", "cache", "good", "out/project", "sidecars"}) {
      fs::create_directories(root_ / folder);
    }
    ::chmod((root_ / "runtime").c_str(), 0700);
    env_.set("TMPDIR", root_ / "tmp");
    env_.set("XDG_RUNTIME_DIR", root_ / "runtime");
    env_.set("XDG_CACHE_HOME", root_ / "cache");
    env_.set("LOCALAPPDATA", root_ / "local");
    env_.set("FAKE_SIDECAR_LOG", fake_log());
    env_.set("FAKE_REPLY_STEPS", R"([["out", "{\"success\": true}"]])");
    env_.unset("FAKE_GATE");
    env_.unset("FAKE_CLIP_SCRIPT");
    token_ = "flow-" + platform::random_hex(16);
    ASSERT_TRUE(config::write_setting_file(config::app_settings_dir() / "flow-bridge-token.txt", token_));

    // A file the user may write and nobody else, outside every target.
    fs::create_directories(root_ / "victim");
    clip_edit::testing::write_file(root_ / "victim" / "precious.txt", "precious");
    fs::create_directories(mine());
    ::chmod(mine().c_str(), 0700);
    for (const std::string& name : kMine) clip_edit::testing::write_file(mine() / name, "mine: " + name);

    // Each sidecar records what it is handed, then runs the fake or the real tool.
    const fs::path fakes = root_ / "sidecars" / "fakes";
    fs::create_directories(fakes);
    const std::pair<const char*, fs::path> sidecars[] = {
        {"media_bridge", fakes / "media_bridge.py"},
        {"youtube_analyze", fakes / "reply_child.py"},
        {"ffmpeg", clip_edit::testing::real_tool("ffmpeg")},
        {"ffprobe", clip_edit::testing::real_tool("ffprobe")},
    };
    for (const auto& [name, target] : sidecars) {
      if (target.parent_path() == fakes) {
        fs::copy_file(fs::path(CORVANE_TEST_FAKES_DIR) / target.filename(), target);
        ::chmod(target.c_str(), 0755);
      }
      const fs::path wrapper = root_ / "sidecars" / name;
      clip_edit::testing::write_file(
          wrapper,
          fmt::format("#!/bin/sh\n{{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }} "
                      ">> '{}'\nexec '{}' \"$@\"\n",
                      starts_log().native(), target.native()));
      ::chmod(wrapper.c_str(), 0755);
    }
    proc::set_sidecar_dir(root_ / "sidecars");

    // The good values a call needs beside the path under test.
    clip_edit::testing::write_file(good("video.mp4"), "video");
    clip_edit::testing::write_file(good("preview.mp4"), "preview");
    proc::SpawnRequest make;
    make.program = clip_edit::testing::real_tool("ffmpeg");
    make.args = {"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", good("speech.wav")};
    auto made = proc::run(make);
    ASSERT_TRUE(made && made->end.succeeded()) << "could not make the speech";

    server_ = std::make_unique<test_support::LoopbackHttpServer>();
    {
      bridge::FlowBridgeLock lock(*the_shell().bridge);
      the_shell().bridge->config.token = token_;
      the_shell().bridge->config.output_dir.reset();
    }
    port_ = bridge_.start(the_shell().bridge);
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    if (root_.empty()) return;
    (void)render::cancel_rendering(the_shell().states.get<render::RenderingState>());
    bridge_.stop();
    server_.reset();
    proc::set_sidecar_dir(std::nullopt);
    the_shell().dialog_answer.reset();
    env_.restore();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path shared() const { return root_ / "shared"; }
  fs::path mine() const { return root_ / "mine"; }
  fs::path fake_log() const { return root_ / "fakes.log"; }
  fs::path starts_log() const { return root_ / "starts.log"; }

  // The links of a case, in a fresh shared folder (0777, not sticky, or as the scenario arranges it): on
  // the way, the other user's link `up` leads to the folder holding the user's private folder; at the end,
  // the file or folder the path names is itself a link into it.
  Planted plant(const PathRow& row, Scenario scenario) {
    std::error_code ignored;
    fs::remove_all(shared(), ignored);
    fs::create_directories(shared());
    ::chmod(shared().c_str(), 0777);
    if (row.plant != nullptr) return row.plant(*this, scenario);
    const std::string leaf(row.leaf);
    if (scenario == Scenario::their_link_on_the_way) {
      link(root_, shared() / "up", true);
      fs::path path = shared() / "up" / "mine";
      if (!leaf.empty()) path /= leaf;
      return {path.native(), (shared() / "up").native(), cause_of(shared() / "up", scenario)};
    }
    const fs::path holder = arranged(shared(), scenario);
    if (row.names == Names::file) {
      link(mine() / leaf, holder / leaf, theirs(scenario));
      return {(holder / leaf).native(), (holder / leaf).native(), cause_of(holder / leaf, scenario)};
    }
    link(mine(), holder / "folder", theirs(scenario));
    fs::path path = holder / "folder";
    if (!leaf.empty()) path /= leaf;
    return {path.native(), (holder / "folder").native(), cause_of(holder / "folder", scenario)};
  }

  std::map<std::string, std::string> outside_the_targets() const {
    std::map<std::string, std::string> seen;
    for (const char* folder : {"shared", "victim", "local", "good", "out"}) seen.merge(snapshot(root_ / folder));
    return seen;
  }

  void run(const PathRow& row, Scenario scenario) {
    static const char* const kScenarios[] = {"another user's link on the way", "another user's link at its end",
                                             "the user's own link in a folder anyone may write",
                                             "the user's own link in another user's sticky folder",
                                             "the user's own link in the user's folder, lying in one anyone may write"};
    SCOPED_TRACE(fmt::format("{} ({}): {}", row_name(row.where, row.key), use_name(row.use),
                             kScenarios[static_cast<int>(scenario)]));
    const Planted planted = plant(row, scenario);
    if (planted.path.empty()) return;
    the_shell().dialog_folder = out_folder();
    the_shell().dialog_answer.reset();
    for (const fs::path& log : {fake_log(), starts_log()}) fs::remove(log);
    const auto before = outside_the_targets();
    FolderWatch watch(mine());
    the_shell().events.take();

    test_support::LogCapture log;
    const Outcome out = row.call(*this, planted.path);
    // A renderer goes on after its command has answered: what it does counts too.
    EXPECT_TRUE(test_support::wait_until(
        [] {
          auto& rendering = the_shell().states.get<render::RenderingState>();
          std::lock_guard lock(rendering.mutex);
          return !rendering.child;
        },
        kBound));
    log.stop();

    row.check(out, planted.cause);
    EXPECT_TRUE(log.any_contains(planted.cause) && log.has_prefix("[paths] refused "))
        << "no line of the walk names " << planted.cause;
    // Once: a step that meets the refusal does not walk the path again.
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("[paths] refused "); }),
              1);
    EXPECT_EQ(watch.take(), std::vector<std::string>{}) << "the user's private folder was opened or changed";
    EXPECT_EQ(changes(before, outside_the_targets()), std::vector<std::string>{})
        << "files outside the targets changed";
    for (const std::string& name : kMine) EXPECT_EQ(read_file(mine() / name), "mine: " + name);
    EXPECT_EQ(test_support::names_in(mine()).size(), kMine.size());
    // No child was handed the link, nor anything of the private folder, nor read it.
    const std::string handed = read_file(fake_log()) + read_file(starts_log());
    for (const std::string& part : {planted.link, mine().native(), std::string("mine: ")}) {
      EXPECT_EQ(handed.find(part), std::string::npos) << "a child was handed or read " << part << ":\n" << handed;
    }
    // What reaches the page names the user's files in the user's terms.
    for (const char* part : {"mine: ", "/proc/"}) EXPECT_EQ(out.text.find(part), std::string::npos) << out.text;
    for (const std::string& event : the_shell().events.take()) {
      EXPECT_EQ(event.find("mine: "), std::string::npos) << event;
      EXPECT_EQ(event.find("/proc/"), std::string::npos) << event;
    }
  }

  fs::path root_;
  std::string token_;
  std::uint16_t port_ = 0;
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  bridge::test_support::RunningServer bridge_;
  test_support::SavedEnvironment env_;
};

Json segments() { return Json::array({Json::array({0.0, 0.5})}); }

const std::vector<PathRow>& path_rows() {
  using B = PathsFromOutside;
  using S = std::string;
  static const std::vector<PathRow> rows{
      {"start_rendering", "args.payload.output_dir|outputDir", Use::child, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("start_rendering", Json{{"args", {{"payload", {{"jobId", "paths"}, {"outputDir", p}}}}}});
       }},
      {"start_rendering", "args.payload.clip_edit_local_video_path|clipEditLocalVideoPath", Use::child, Names::file,
       "secret.mp4",
       [](B& b, const S& p) {
         return b.command(
             "start_rendering",
             Json{{"args",
                   {{"payload", {{"jobId", "paths"}, {"isClipEditShortform", true}, {"clipEditLocalVideoPath", p}}}}}});
       }},
      {"set_flow_bridge_output_dir", "outputDir", Use::exists, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("set_flow_bridge_output_dir", Json{{"outputDir", p}});
       }},
      {"set_shopping_shorts_download_dir", "path", Use::exists, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("set_shopping_shorts_download_dir", Json{{"path", p}});
       }},
      {"generate_shopping_tts_playback_audio", "sourceUrl", Use::read, Names::file, "secret.mp3",
       [](B& b, const S& p) {
         return b.command("generate_shopping_tts_playback_audio",
                          Json{{"sourceUrl", p}, {"outputDir", b.out_folder()}, {"playbackRate", 1.0}});
       }},
      {"generate_shopping_tts_playback_audio", "outputDir", Use::create_in, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("generate_shopping_tts_playback_audio",
                          Json{{"sourceUrl", b.good("speech.wav")}, {"outputDir", p}, {"playbackRate", 1.0}});
       }},
      {"youtube_download", "outputDir", Use::child, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("youtube_download", Json{{"url", "https://video.test/v"}, {"outputDir", p}});
       }},
      {"youtube_download", "cookieFile", Use::child, Names::file, "cookies.txt",
       [](B& b, const S& p) {
         return b.command("youtube_download", Json{{"url", "https://video.test/v"}, {"cookieFile", p}});
       }},
      {"social_search", "outputDir", Use::child, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("social_search", Json{{"platform", acquire::kSocialSearchDownloadPlatform},
                                                {"query", "q"},
                                                {"download", true},
                                                {"outputDir", p}});
       }},
      {"download_url_to_save_dialog", kDialog, Use::write_into, Names::folder, "corvane-extension.zip",
       [](B& b, const S& p) {
         b.answer_dialogs_with(p);
         return b.command("download_url_to_save_dialog", Json{{"url", b.web("/img/extension.png")}});
       }},
      {"save_scene_images_bulk", "args.baseDir", Use::create_in, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("save_scene_images_bulk",
                          Json{{"args",
                                {{"baseDir", p},
                                 {"projectFolder", "project"},
                                 {"images", Json::array({{{"sceneId", 1}, {"url", b.good("video.mp4")}}})}}}});
       }},
      {"save_scene_images_bulk", "args.images[].url", Use::read, Names::file, "secret.png",
       [](B& b, const S& p) {
         return b.command("save_scene_images_bulk", Json{{"args",
                                                          {{"baseDir", b.out_folder()},
                                                           {"projectFolder", "project"},
                                                           {"images", Json::array({{{"sceneId", 1}, {"url", p}}})}}}});
       }},
      {"save_scene_videos_bulk", "args.baseDir", Use::create_in, Names::folder, "",
       [](B& b, const S& p) {
         return b.command("save_scene_videos_bulk",
                          Json{{"args",
                                {{"baseDir", p},
                                 {"projectFolder", "project"},
                                 {"videos", Json::array({{{"sceneId", 1}, {"url", b.web("/img/scene.mp4")}}})}}}});
       }},
      {"save_scene_audios_bulk", "args.baseDir", Use::create_in, Names::folder, "",
       [](B& b, const S& p) {
         return b.command(
             "save_scene_audios_bulk",
             Json{{"args",
                   {{"baseDir", p},
                    {"projectFolder", "project"},
                    {"audios", Json::array({{{"sceneId", 1}, {"fileIndex", 1}, {"url", b.web("/img/scene.mp3")}}})}}}});
       }},
      {"prepare_shopping_video_for_gemini", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("prepare_shopping_video_for_gemini", Json{{"path", p}});
       }},
      {"analyze_shopping_video_file_for_gemini", "args.path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("analyze_shopping_video_file_for_gemini", Json{{"args",
                                                                          {{"path", p},
                                                                           {"apiUrl", b.web("/analyze")},
                                                                           {"authToken", "token"},
                                                                           {"jobId", "paths"},
                                                                           {"sourceUrl", nullptr},
                                                                           {"downloadPath", nullptr},
                                                                           {"slotIndex", nullptr},
                                                                           {"targetHeight", nullptr},
                                                                           {"maxBytes", nullptr}}}});
       }},
      {"read_shopping_downloaded_video_file_for_gemini", "path", Use::read, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("read_shopping_downloaded_video_file_for_gemini", Json{{"path", p}});
       }},
      {"shopping_local_video_file_exists", "path", Use::exists, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("shopping_local_video_file_exists", Json{{"path", p}});
       },
       answers_false},
      {"shopping_blur_video_subtitle_area", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("shopping_blur_video_subtitle_area", Json{{"path", p}});
       }},
      {"read_clip_edit_video_file_for_stt", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("read_clip_edit_video_file_for_stt", Json{{"path", p}});
       }},
      {"probe_clip_edit_video_fps", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("probe_clip_edit_video_fps", Json{{"path", p}});
       }},
      {"create_clip_edit_preview_video", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("create_clip_edit_preview_video", Json{{"path", p}, {"segments", segments()}});
       }},
      {"create_clip_edit_source_proxy_video_file", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("create_clip_edit_source_proxy_video_file", Json{{"path", p}});
       }},
      {"create_clip_edit_preview_video_file", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("create_clip_edit_preview_video_file", Json{{"path", p}, {"segments", segments()}});
       }},
      {"refine_clip_edit_timestamps", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("refine_clip_edit_timestamps", Json{{"path", p}, {"segments", segments()}});
       }},
      {"export_clip_edit_video", "path", Use::child, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("export_clip_edit_video", Json{{"path", p}, {"segments", segments()}});
       }},
      {"export_clip_edit_video", kDialog, Use::write_into, Names::folder, "",
       [](B& b, const S& p) {
         b.answer_dialogs_with(p);
         return b.command("export_clip_edit_video", Json{{"path", b.good("video.mp4")}, {"segments", segments()}});
       }},
      {"export_cached_clip_edit_video", "previewPath", Use::read, Names::file, "secret.mp4",
       [](B& b, const S& p) {
         return b.command("export_cached_clip_edit_video", Json{{"previewPath", p}});
       }},
      {"export_cached_clip_edit_video", kDialog, Use::write_into, Names::folder, "",
       [](B& b, const S& p) {
         b.answer_dialogs_with(p);
         return b.command("export_cached_clip_edit_video", Json{{"previewPath", b.good("preview.mp4")}});
       }},
      {"GET /files/{*}", "", Use::read, Names::file, "secret.png",
       [](B& b, const S& p) {
         b.set_output_dir(fs::path(p).parent_path().native());
         return b.request("GET", "/files/" + fs::path(p).filename().native());
       },
       file_not_served},
      {"GET /reference-files/{*}", "", Use::read, Names::file, "refer1.png",
       [](B& b, const S&) { return b.request("GET", "/reference-files/" + b.reference_key_); }, reference_not_served,
       &B::plant_reference},
      {"POST /tasks", "", Use::create_in, Names::folder, "",
       [](B& b, const S& p) {
         b.set_output_dir(p);
         return b.create_task({b.web("/img/reference.png")});
       },
       task_not_queued},
      {"POST /tasks/{}/complete/**", "", Use::write_into, Names::folder, "",
       [](B& b, const S& p) {
         b.set_output_dir(p);
         const Outcome created = b.create_task();
         const std::string id = json::parse(created.text).value_or(Json()).value("id", std::string());
         EXPECT_FALSE(id.empty()) << created.text;
         // One white pixel.
         const std::string png =
             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";
         return b.request("POST", "/tasks/" + id + "/complete",
                          json::dump(Json{{"resultDataUrl", "data:image/png;base64," + png}}));
       },
       task_failed},
  };
  return rows;
}

TEST_F(PathsFromOutside, AnotherUsersLinkOnTheWayOrAtTheEndIsRefused) {
  for (const PathRow& row : path_rows()) {
    for (Scenario scenario : {Scenario::their_link_on_the_way, Scenario::their_link_at_the_end}) run(row, scenario);
  }
}

// Another user who may rename in a folder (one anyone may write, a sticky one of theirs) can give a link of
// the user's any name there, and one who may rename higher up can move the user's folder holding it to any
// name: its owner says nothing about who put it on the path.
TEST_F(PathsFromOutside, TheUsersOwnLinkWhereOthersCouldHaveNamedItIsRefused) {
  for (const PathRow& row : path_rows()) {
    for (Scenario scenario : {Scenario::own_link_in_an_open_folder, Scenario::own_link_in_their_sticky_folder,
                              Scenario::own_link_below_an_open_folder}) {
      run(row, scenario);
    }
  }
}

// Every file of the user's that a command hands to a child reaches it under the user's own file name, in a
// private folder the program holds (/proc/<our pid>/fd/<n>/<name>, perhaps after "file:" or inside an
// encoded argument), never by a descriptor's number alone.
TEST_F(PathsFromOutside, EveryFileHandedToAChildKeepsTheUsersFileName) {
  const std::string held = "/proc/" + std::to_string(::getpid()) + "/fd/[0-9]+";
  std::size_t rows = 0;
  for (const PathRow& row : path_rows()) {
    if (row.use != Use::child || row.names != Names::file) continue;
    SCOPED_TRACE(row.where);
    ++rows;
    const fs::path folder = root_ / "named";
    fs::remove_all(folder);
    fs::create_directories(folder);
    clip_edit::testing::write_file(folder / row.leaf, "named");
    fs::remove(starts_log());
    (void)row.call(*this, (folder / row.leaf).native());
    EXPECT_TRUE(test_support::wait_until(
        [] {
          auto& rendering = the_shell().states.get<render::RenderingState>();
          std::lock_guard lock(rendering.mutex);
          return !rendering.child;
        },
        kBound));
    const std::regex named(held + "/" + std::regex_replace(std::string(row.leaf), std::regex(R"([.])"), R"(\.)"));
    const std::regex bare(held + "([^/0-9]|$)");
    bool found = false;
    std::string args = read_file(starts_log());
    for (std::size_t at = 0, end; at < args.size(); at = end + 1) {
      end = args.find('\n', at);
      if (end == std::string::npos) end = args.size();
      std::string arg = args.substr(at, end - at);
      // The renderer's arguments travel encoded.
      if (auto decoded = base64::decode(arg); decoded && !decoded->empty()) arg += "\n" + *decoded;
      found = found || std::regex_search(arg, named);
      EXPECT_FALSE(std::regex_search(arg, bare)) << arg;
      EXPECT_EQ(arg.find("/dev/fd/"), std::string::npos) << arg;
    }
    EXPECT_TRUE(found) << "no child was handed " << row.leaf << ":\n" << args;
  }
  EXPECT_GT(rows, 0u);
}

}  // namespace
}  // namespace corvane
