// The catalogue and its dispatch, driven the way the page bridge drives them: invoke_handler on the
// calling thread, one task per call, one answer through the responder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.hpp"
#include "shell/dispatch.hpp"

namespace corvane::shell {
namespace {

// What the recording body saw of its last run.
struct Seen {
  // Guards runs and thread, which are written from the task threads the dispatch runs bodies on
  // and read from the test thread.
  std::mutex mutex;
  // One entry per body run, in run order; take_runs empties it between cases.
  std::vector<std::string> runs;  // "name|key=value;..."
  std::thread::id thread;
};
// Shared by every test in this file, so each table case clears it before and after its call.
Seen seen;

// "name|key=value;..." of the values a command read, in its reading order.
std::string describe(std::string_view name, const OrderedJson& values) {
  std::string out(name);
  out += "|";
  // An OrderedJson keeps its keys in insertion order, so the text follows the order the reader
  // produced them in, not the order the page sent them in.
  for (const auto& [key, value] : values.items()) {
    out += key + "=";
    if (value.is_null()) {
      out += "<none>";
    } else if (value.is_string()) {
      // Strings print unquoted, so "/v.mp4" shows as path=/v.mp4.
      out += value.get<std::string>();
    } else if (value.is_number_float()) {
      // Floats are printed through a double; the table expects playbackRate=1.0 for a page value
      // of 1 and playbackRate=1.25 for 1.25.
      out += json::dump(Json(value.get<double>()));
    } else if (key == "segments") {
      // Each segment prints as a [start,end] pair from its start and end keys, whichever shape the
      // page sent; e.g. [[1,2],{"start":3,"end":4.5,"x":0}] becomes [1.0,2.0][3.0,4.5], and the
      // extra x is not shown.
      for (const auto& s : value) out += json::dump(Json::array({s["start"].get<double>(), s["end"].get<double>()}));
    } else {
      // Integers, booleans and records print as JSON text, e.g.
      // args={"channel_url":"u","max_results":null}.
      out += json::dump(value);
    }
    out += ";";
  }
  return out;
}

// Reads the arguments as the real command does, records them, and answers without running the body.
Reply recording_run(const Invocation& call) {
  // The recording catalogue holds the same names as the real one, so the lookup finds the real
  // entry, whose reader this body borrows.
  const CommandEntry* real = find_command(app::command_catalogue(), call.name);
  auto values = real->read(call.name, call.payload);
  // A rejected read returns its error before anything is recorded, which is how the table proves
  // that no body ran on a rejected call.
  if (!values) return std::move(values).error();
  // Bodies run on task threads, so recording takes the lock.
  std::lock_guard lock(seen.mutex);
  seen.runs.push_back(describe(call.name, *values));
  seen.thread = std::this_thread::get_id();
  // Answers with the text "ran", which reaches the caller as the JSON text "\"ran\"".
  return Reply(answer::text("ran"));
}

// The real catalogue with every body replaced by the recording one.
const std::vector<CommandEntry>& recording_catalogue() {
  // Built once on first use; the copies keep each entry's name and reader and swap only the body.
  static const std::vector<CommandEntry> entries = [] {
    std::vector<CommandEntry> copy(app::command_catalogue().begin(), app::command_catalogue().end());
    for (CommandEntry& entry : copy) entry.run = &recording_run;
    return copy;
  }();
  return entries;
}

// Calls one command and waits for its one answer; "handled" tells whether the dispatch took it.
struct Outcome {
  bool handled = false;
  bool ok = false;
  std::string text;  // JSON text or error text
};

// Drives one call as the page bridge would and blocks until the responder fires or 60 seconds
// pass.
Outcome call(Catalogue catalogue, std::string name, std::string payload, bool bytes = false) {
  // The promise and counter are shared with the responder, which may still fire after this
  // function has returned on a timeout.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  // Bodies get a handle without events, dialogs or states; it outlives a task that has not answered yet.
  static AppHandle app;
  PageCall c;
  c.command = std::move(name);
  c.bytes = bytes;
  c.payload = payload;
  c.respond = [promise, answered](Reply reply) {
    // Only the first reply fills the promise; a second set_value on the same promise would throw,
    // so any later replies are dropped here.
    if (answered->fetch_add(1) == 0) promise->set_value(std::move(reply));
  };
  // Keeps the name for the not-found text, separate from the PageCall handed to invoke_handler.
  const std::string sent = c.command;
  Outcome out;
  // A false result means the catalogue has no such name; the call then gets no task and no answer,
  // so nothing is awaited.
  out.handled = invoke_handler(catalogue, app, c);
  if (!out.handled) {
    // Yields the rejection text the table expects, e.g. "Command Start_rendering not found".
    out.text = command_not_found(sent);
    return out;
  }
  auto future = promise->get_future();
  // The bound turns a lost answer into a failed case with "<no answer>" instead of a hung test.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    out.text = "<no answer>";
    return out;
  }
  Reply reply = future.get();
  out.ok = reply.has_value();
  // Success carries the reply's JSON text and failure its error message, so one field serves both
  // table columns.
  out.text = out.ok ? reply->text : reply.error().message;
  return out;
}

// Returns the runs recorded so far and leaves the list empty, under the same lock the bodies use.
std::vector<std::string> take_runs() {
  std::lock_guard lock(seen.mutex);
  return std::exchange(seen.runs, {});
}

// Checks the catalogue's size, that no name repeats, that each name is 13 to 46 characters long,
// that every entry has both a body and a reader, and which names come first and last.
TEST(Catalogue, HoldsTheThirtyEightCommandsOnce) {
  const auto catalogue = app::command_catalogue();
  ASSERT_EQ(catalogue.size(), 38u);
  std::set<std::string_view> names;
  for (const CommandEntry& entry : catalogue) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_TRUE(names.insert(entry.name).second);
    EXPECT_GE(entry.name.size(), 13u);
    EXPECT_LE(entry.name.size(), 46u);
    EXPECT_NE(entry.run, nullptr);
    EXPECT_NE(entry.read, nullptr);
  }
  EXPECT_EQ(catalogue.front().name, "start_rendering");
  EXPECT_EQ(catalogue.back().name, "export_cached_clip_edit_video");
}

TEST(Dispatch, ReadsPageKeysByTheTable) {
  struct Case {
    std::string name;
    std::string payload;
    bool bytes;
    bool handled;
    bool ran;
    std::string answer;  // the seen arguments when it ran, else the rejection text
  };
  // Each case is name, payload, bytes flag, whether dispatch took it, whether a body ran, and the
  // expected text. Names match exactly, so a changed case or a trailing space is not found. A
  // missing key and a non-object payload both count as a missing required key, while null is a
  // type error for a required string. Unknown keys such as app or state are ignored. Integers are
  // checked against their target ranges, e.g. -1 for u32 and 2147483648 for i32. Nesting deeper
  // than 128 levels is refused before any key is read.
  const std::vector<Case> cases{
      {"Start_rendering", "{}", false, false, false, "Command Start_rendering not found"},
      {"start_rendering ", "{}", false, false, false, "Command start_rendering  not found"},
      {"probe_clip_edit_video_fps", "{}", false, true, false,
       "invalid args `path` for command `probe_clip_edit_video_fps`: command probe_clip_edit_video_fps missing "
       "required key path"},
      {"probe_clip_edit_video_fps", R"({"path":null})", false, true, false,
       "invalid args `path` for command `probe_clip_edit_video_fps`: invalid type: null, expected a string"},
      {"probe_clip_edit_video_fps", R"({"path":"/v.mp4","app":1,"state":2})", false, true, true,
       "probe_clip_edit_video_fps|path=/v.mp4;"},
      {"probe_clip_edit_video_fps", "[\"/v.mp4\"]", false, true, false,
       "invalid args `path` for command `probe_clip_edit_video_fps`: command probe_clip_edit_video_fps missing "
       "required key path"},
      {"probe_clip_edit_video_fps", "", true, true, false,
       "invalid args `path` for command `probe_clip_edit_video_fps`: command probe_clip_edit_video_fps expected a "
       "value for key path but the IPC call used a bytes payload"},
      {"get_rendering_status", "", true, true, true, "get_rendering_status|"},
      {"get_flow_bridge_config", R"({"app":"x"})", false, true, true, "get_flow_bridge_config|"},
      {"set_flow_bridge_output_dir", R"({"output_dir":"/tmp"})", false, true, true,
       "set_flow_bridge_output_dir|outputDir=<none>;"},
      {"set_flow_bridge_output_dir", R"({"outputDir":7})", false, true, false,
       "invalid args `outputDir` for command `set_flow_bridge_output_dir`: invalid type: integer `7`, expected a "
       "string"},
      {"youtube_search", R"({"keyword":"k","maxResults":5.5})", false, true, false,
       "invalid args `maxResults` for command `youtube_search`: invalid type: floating point `5.5`, expected u32"},
      {"youtube_search", R"({"keyword":"k","maxResults":-1})", false, true, false,
       "invalid args `maxResults` for command `youtube_search`: invalid value: integer `-1`, expected u32"},
      {"youtube_search", R"({"keyword":"k","maxResults":null})", false, true, true,
       "youtube_search|keyword=k;maxResults=<none>;"},
      {"youtube_search", R"({"keyword":"k","maxResults":4294967295})", false, true, true,
       "youtube_search|keyword=k;maxResults=4294967295;"},
      {"social_search", R"({"platform":3})", false, true, false,
       "invalid args `platform` for command `social_search`: invalid type: integer `3`, expected a string"},
      {"social_search", R"({"platform":"p","query":"q","download":1})", false, true, false,
       "invalid args `download` for command `social_search`: invalid type: integer `1`, expected a boolean"},
      {"render_ai_longform_subtitle_preview", R"({"text":"t","fontPreset":"f","fontSize":60,"marginV":-4})", false,
       true, true, "render_ai_longform_subtitle_preview|text=t;fontPreset=f;fontSize=60;marginV=-4;mode=<none>;"},
      {"render_ai_longform_subtitle_preview", R"({"text":"t","fontPreset":"f","fontSize":60.5,"marginV":0})", false,
       true, false,
       "invalid args `fontSize` for command `render_ai_longform_subtitle_preview`: invalid type: floating point "
       "`60.5`, expected i64"},
      {"generate_shopping_tts_playback_audio", R"({"sourceUrl":"u","outputDir":"o","playbackRate":1})", false, true,
       true, "generate_shopping_tts_playback_audio|sourceUrl=u;outputDir=o;playbackRate=1.0;"},
      {"generate_shopping_tts_playback_audio", R"({"sourceUrl":"u","outputDir":"o","playbackRate":1.25})", false, true,
       true, "generate_shopping_tts_playback_audio|sourceUrl=u;outputDir=o;playbackRate=1.25;"},
      {"start_rendering", R"({"payload":{"jobId":"j"}})", false, true, false,
       "invalid args `args` for command `start_rendering`: command start_rendering missing required key args"},
      {"start_rendering", R"({"args":5})", false, true, false,
       "invalid args `args` for command `start_rendering`: invalid type: integer `5`, expected struct "
       "StartRenderingArgs"},
      {"youtube_channel", R"({"args":{"channelUrl":"u"}})", false, true, true,
       R"(youtube_channel|args={"channel_url":"u","max_results":null};)"},
      {"youtube_channel", R"({"args":5})", false, true, false,
       "invalid args `args` for command `youtube_channel`: invalid type: integer `5`, expected struct "
       "YoutubeChannelArgs"},
      {"youtube_channel", R"({"args":{"channelUrl":"u","channel_url":"v"}})", false, true, false,
       "invalid args `args` for command `youtube_channel`: duplicate field `channel_url`"},
      // A key given twice counts once, with its last value, as a generic value keeps it: at the top and
      // inside a record alike.
      {"youtube_search", R"({"keyword":"first","maxResults":1,"keyword":"k","maxResults":2})", false, true, true,
       "youtube_search|keyword=k;maxResults=2;"},
      {"youtube_channel", R"({"args":{"channelUrl":5,"channelUrl":"v"}})", false, true, true,
       R"(youtube_channel|args={"channel_url":"v","max_results":null};)"},
      {"start_rendering", R"({"args":)" + std::string(128, '[') + std::string(128, ']') + "}", false, true, false,
       "invalid arguments for command `start_rendering`: nested more than 128 levels deep"},
      // Nothing may follow the value, not even after a NUL byte, which the general library would take for
      // the end of the text.
      {"probe_clip_edit_video_fps", std::string("{\"path\":\"/v.mp4\"}\0{}", 20), false, true, false,
       "invalid arguments for command `probe_clip_edit_video_fps`: not JSON: trailing characters at line 1 column 18"},
      {"save_scene_images_bulk", R"({"args":5})", false, true, false,
       "invalid args `args` for command `save_scene_images_bulk`: invalid type: integer `5`, expected struct "
       "SaveSceneImagesArgs"},
      {"save_scene_audios_bulk", R"({"args":{"baseDir":"b","projectFolder":"p","audios":[{"sceneId":1,"url":"u"}]}})",
       false, true, false, "invalid args `args` for command `save_scene_audios_bulk`: missing field `fileIndex`"},
      {"save_scene_videos_bulk", R"({"args":{"baseDir":"b","projectFolder":"p","videos":[{"sceneId":1,"url":"u"}]}})",
       false, true, true,
       R"(save_scene_videos_bulk|args={"baseDir":"b","projectFolder":"p","videos":[{"sceneId":1,"url":"u"}]};)"},
      {"analyze_shopping_video_file_for_gemini", R"({"args":5})", false, true, false,
       "invalid args `args` for command `analyze_shopping_video_file_for_gemini`: invalid type: integer `5`, "
       "expected struct ShoppingGeminiAnalyzeUploadArgs"},
      {"analyze_shopping_video_file_for_gemini", R"({"args":["p",null,"t","j"]})", false, true, false,
       "invalid args `args` for command `analyze_shopping_video_file_for_gemini`: invalid length 4, expected "
       "struct ShoppingGeminiAnalyzeUploadArgs with 9 elements"},
      {"shopping_blur_video_subtitle_area", R"({"path":"p","x":-2147483648,"power":2147483648})", false, true, false,
       "invalid args `power` for command `shopping_blur_video_subtitle_area`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"create_clip_edit_preview_video_file", R"({"path":"p","segments":[[1,2],{"start":3,"end":4.5,"x":0}]})", false,
       true, true, "create_clip_edit_preview_video_file|path=p;segments=[1.0,2.0][3.0,4.5];proxy=<none>;"},
      {"create_clip_edit_preview_video_file", R"({"path":"p","segments":{},"proxy":"bad"})", false, true, false,
       "invalid args `segments` for command `create_clip_edit_preview_video_file`: invalid type: map, expected a "
       "sequence"},
      {"refine_clip_edit_timestamps", R"({"path":"p","segments":[[1,2,3]]})", false, true, false,
       "invalid args `segments` for command `refine_clip_edit_timestamps`: invalid length 3, expected fewer "
       "elements in array"},
      {"export_clip_edit_video", R"({"path":"p","segments":[[1]]})", false, true, false,
       "invalid args `segments` for command `export_clip_edit_video`: invalid length 1, expected struct "
       "ClipSegment with 2 elements"},
      {"create_clip_edit_preview_video", R"({"path":"p","segments":[{"end":2}]})", false, true, false,
       "invalid args `segments` for command `create_clip_edit_preview_video`: missing field `start`"},
      {"create_clip_edit_preview_video", R"({"path":"p","segments":[null]})", false, true, false,
       "invalid args `segments` for command `create_clip_edit_preview_video`: invalid type: null, expected struct "
       "ClipSegment"},
  };
  // Each case runs against the recording catalogue, so argument reading is real but no real body
  // runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.payload);
    // Drops anything left by an earlier case, so runs holds only this call's record.
    take_runs();
    const Outcome out = call(recording_catalogue(), c.name, c.payload, c.bytes);
    const auto runs = take_runs();
    EXPECT_EQ(out.handled, c.handled);
    // A case that ran must answer "ran" and record exactly one run, whose text is compared with
    // the expected arguments.
    if (c.ran) {
      EXPECT_TRUE(out.ok) << out.text;
      EXPECT_EQ(out.text, "\"ran\"");
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0], c.answer);
    } else {
      // A rejected case must carry the expected error text and leave no run behind.
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.text, c.answer);
      EXPECT_TRUE(runs.empty()) << "a body ran on a rejected call";
    }
  }
}

// A tiny catalogue of its own for the concurrency cases.
std::atomic<int> slow_started{0};
// The gate holds every slow body until the test opens it; slow_started counts the bodies that
// reached it, under the same mutex.
std::mutex gate_mutex;
std::condition_variable gate;
bool gate_open = false;

// Counts itself in and wakes the test, then blocks until gate_open is set; it can only finish once
// the test releases the gate.
Result<std::string> slow_body() {
  {
    std::unique_lock lock(gate_mutex);
    ++slow_started;
    gate.notify_all();
    gate.wait(lock, [] { return gate_open; });
  }
  // Answers with a hash of its own thread's id, so callers can tell which thread ran it.
  return fmt::format("{}", std::hash<std::thread::id>()(std::this_thread::get_id()));
}

// One optional key "how", which picks the kind of exception throwing_body raises.
struct HowArgs {
  std::optional<std::string> how;
  static constexpr auto keys = std::tuple{key("how", &HowArgs::how)};
};

Status throwing_body(const HowArgs& args) {
  // "int" throws a value that is not a std::exception; any other value, or none, throws
  // std::runtime_error.
  if (args.how == std::optional<std::string>("int")) throw 42;
  throw std::runtime_error("boom");
}

Result<std::string> thread_body() {
  return fmt::format("{}", std::hash<std::thread::id>()(std::this_thread::get_id()));
}

// Three test commands built from plain functions, kept apart from the real catalogue so the
// concurrency cases need no real arguments.
const std::vector<CommandEntry>& small_catalogue() {
  static const std::vector<CommandEntry> entries{
      command<&slow_body>("slow_command_for_test"),
      command<&throwing_body>("throwing_command_for_test"),
      command<&thread_body>("thread_command_for_test"),
  };
  return entries;
}

TEST(Dispatch, TwoCallsOfASlowCommandBothRunAndAnswer) {
  // Both bodies must be running at the same time before either may finish.
  auto first = std::async(std::launch::async, [] { return call(small_catalogue(), "slow_command_for_test", "{}"); });
  // Both calls start on their own threads and block in call until their answers arrive.
  auto second = std::async(std::launch::async, [] { return call(small_catalogue(), "slow_command_for_test", "{}"); });
  {
    std::unique_lock lock(gate_mutex);
    // Opens the gate only after both bodies have started, which proves both were running at once;
    // if that takes longer than 60 seconds the test fails.
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(60), [] { return slow_started == 2; }));
    gate_open = true;
    gate.notify_all();
  }
  const Outcome a = first.get();
  const Outcome b = second.get();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(b.ok);
  // Each answer is its body's thread hash, so equal texts would mean one thread ran both bodies.
  EXPECT_NE(a.text, b.text) << "both calls ran on one thread, one after the other";
}

TEST(Dispatch, BodiesNeverRunOnTheCallingThread) {
  // The caller's hash is wrapped in quotes because the answer arrives as JSON text.
  const std::string caller = fmt::format("\"{}\"", std::hash<std::thread::id>()(std::this_thread::get_id()));
  // Repeated five times, since one call landing on a different thread proves little.
  for (int i = 0; i < 5; ++i) {
    const Outcome out = call(small_catalogue(), "thread_command_for_test", "{}");
    ASSERT_TRUE(out.ok);
    EXPECT_NE(out.text, caller);
  }
}

TEST(Dispatch, AThrowingBodyStillAnswersAndLaterCallsWork) {
  // Covers a std::exception and a thrown int; each must still produce exactly one answer, a
  // failure with a non-empty message.
  for (const char* how : {R"({"how":"std"})", R"({"how":"int"})"}) {
    SCOPED_TRACE(how);
    const Outcome out = call(small_catalogue(), "throwing_command_for_test", how);
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.text.empty());
    // A successful call right after each throw shows that the dispatch still runs later calls.
    EXPECT_TRUE(call(small_catalogue(), "thread_command_for_test", "{}").ok);
  }
}

}  // namespace
}  // namespace corvane::shell
