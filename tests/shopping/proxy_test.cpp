// The analysis proxy: real ffmpeg on a generated 1080p clip, and the fake media tool where the bitrate
// ladder, the probe and the encoder's failures need exact control.
#include "shopping/proxy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "shopping/testing.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace corvane::shopping {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::TempDir;
using testing::Sidecars;
namespace fs = std::filesystem;

// P is the prefix that the expected analysis log lines below begin with.
const std::string P = std::string(kAnalyzeLog);

// The top-level MP4 boxes in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
  const std::string bytes = test_support::read_file(file);
  std::vector<std::string> boxes;
  std::size_t at = 0;
  // The loop stops once fewer than 8 bytes remain, because no box header fits. Each box's size,
  // read as 4 big-endian bytes, moves at on to the next box.
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    std::size_t header = 8;
    // A size of 1 means the real size is the 64-bit value after the type, and the header grows to
    // 16 bytes; a truncated 64-bit size leaves size at 1, which the check below ends on.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    // The type is recorded before the size is checked, so even a malformed last box appears in the
    // list.
    boxes.push_back(bytes.substr(at + 4, 4));
    // A size smaller than its header, such as 4, would put at inside the header just read, so the
    // walk ends instead of reading the bytes there as boxes.
    if (size < header) break;
    at += size;
  }
  return boxes;
}

// Keeps the captured log lines that begin with prefix, in the order they were logged.
std::vector<std::string> lines_starting(const LogCapture& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The fake ffmpeg's plan: write `bytes` bytes.
Json writes(int bytes) { return Json{{"write", {{"bytes", bytes}}}}; }

// A fresh temp folder for the proxy folder, and a non-empty source that is no video (the fakes do not read it).
struct FakeRun {
  Sidecars sidecars;
  TempDir temp{"corvane-shop-proxy"};
  // Members are initialised in declaration order, so temp must stay above source, options and
  // proxies, which all derive from its path.
  fs::path source = temp.path / "source.mp4";
  // The options root is the temp folder, so proxies land in temp/kProxyFolder, the folder that
  // left() lists.
  ProxyOptions options{temp.path};
  fs::path proxies = temp.path / std::string(kProxyFolder);

  // A null ffprobe_plan installs no ffprobe at all, so the proxy runs without a duration. The
  // 18-byte source text is the originalSize that later tests expect.
  explicit FakeRun(const Json& ffmpeg_plan, std::optional<Json> ffprobe_plan = Json::object()) {
    testing::write_file(source, "not really a video");
    sidecars.fake("ffmpeg", ffmpeg_plan);
    if (ffprobe_plan) sidecars.fake("ffprobe", *ffprobe_plan);
  }
  // Lists what is left in the proxy folder, or nothing when the folder was never created.
  std::vector<std::string> left() const {
    return fs::exists(proxies) ? test_support::names_in(proxies) : std::vector<std::string>{};
  }
};

TEST(ShoppingProxy, RealEncodeOf1080pFitsTheBudgetAt720Lines) {
  Sidecars sidecars;
  sidecars.real("ffmpeg").real("ffprobe");
  TempDir temp("corvane-shop-proxy");
  const fs::path clip = testing::Clips::get("hd");
  LogCapture log;

  // The path arrives with surrounding spaces and a newline, which must be trimmed, because
  // original_path is compared with the bare clip path.
  auto made = build_shopping_video_proxy("  " + clip.native() + " \n", std::nullopt, std::nullopt, {temp.path});
  ASSERT_TRUE(made) << made.error().message;
  const PreparedShoppingVideo& proxy = *made;

  // OrderedJson keeps keys in the order they appear in the text, so the answer's field order can
  // be checked.
  const std::string answer = shell::answer::of(proxy);
  const OrderedJson fields = OrderedJson::parse(answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"original_path", "path", "file_name", "size", "original_size",
                                            "was_compressed", "duration_seconds"}));
  EXPECT_EQ(proxy.original_path, clip.native());
  EXPECT_EQ(proxy.original_size, fs::file_size(clip));
  EXPECT_TRUE(proxy.was_compressed);
  ASSERT_TRUE(proxy.duration_seconds);
  EXPECT_NEAR(*proxy.duration_seconds, 1.0, 0.05);
  EXPECT_TRUE(std::regex_match(proxy.file_name, std::regex(R"(shopping-gemini-720p-\d+\.mp4)"))) << proxy.file_name;
  EXPECT_EQ(fs::path(proxy.path), temp.path / std::string(kProxyFolder) / proxy.file_name);
  EXPECT_EQ(proxy.size, fs::file_size(proxy.path));
  EXPECT_GT(proxy.size, 0u);
  EXPECT_LE(proxy.size, kDefaultMaxBytes);

  EXPECT_EQ(testing::probe_values(proxy.path, "v:0", "stream=codec_name,width,height"),
            (std::vector<std::string>{"h264", "1280", "720"}));
  EXPECT_EQ(testing::probe_values(proxy.path, "a:0", "stream=codec_name,sample_rate"),
            (std::vector<std::string>{"aac", "48000"}));
  // The moov box must come before mdat, which the +faststart flag in the encoder command arranges.
  const auto boxes = top_level_boxes(proxy.path);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat) << "the index must come first so the service can read the upload as it streams";

  struct stat folder {};
  ASSERT_EQ(::stat((temp.path / std::string(kProxyFolder)).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  EXPECT_EQ(lines_starting(log, P + " prepare start"),
            (std::vector<std::string>{fmt::format(
                "{} prepare start originalSize={} targetHeight=720 maxBytes=209715200", P, proxy.original_size)}));
  // A one-second clip is not longer than 1 s, so the plan falls back to 2500 kbit/s and one
  // attempt is enough.
  EXPECT_EQ(lines_starting(log, P + " ffmpeg start"),
            (std::vector<std::string>{P + " ffmpeg start attempt=1 durationSeconds=Some(1.0) bitrateKbps=2500"}));
  EXPECT_EQ(lines_starting(log, P + " ffmpeg complete"),
            (std::vector<std::string>{
                fmt::format("{} ffmpeg complete attempt=1 proxySize={} maxBytes=209715200", P, proxy.size)}));
}

// A one-second clip has no duration to plan with (it must exceed 1 s), so it starts at 2500 kbit/s and
// is allowed the lower-rate retry before the budget fails it.
TEST(ShoppingProxy, RealEncodeOverATinyBudgetRetriesOnceThenFails) {
  Sidecars sidecars;
  sidecars.real("ffmpeg").real("ffprobe");
  TempDir temp("corvane-shop-proxy");
  LogCapture log;
  // No real encode fits a 1000-byte budget. Attempt 1 runs at 2500 and attempt 2 at 1750, 70% of
  // that rate; both complete and both overshoot.
  auto made = build_shopping_video_proxy(testing::Clips::get("hd").native(), std::nullopt, 1000, {temp.path});
  ASSERT_FALSE(made);
  // The error gives the output size in whole MB, here 0.
  EXPECT_EQ(made.error().message, "분석용으로 압축한 영상이 200MB를 초과했습니다. 현재 0MB.");
  const auto starts = lines_starting(log, P + " ffmpeg start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[0].ends_with("bitrateKbps=2500"));
  EXPECT_TRUE(starts[1].ends_with("attempt=2 durationSeconds=Some(1.0) bitrateKbps=1750"));
  EXPECT_EQ(lines_starting(log, P + " ffmpeg complete").size(), 2u);
  // An over-budget output is never handed out, so it is not left behind either.
  EXPECT_TRUE(test_support::names_in(temp.path / std::string(kProxyFolder)).empty());
}

TEST(ShoppingProxy, BitrateLadderFollowsTheBudget) {
  // A 1.5 s probe plans 3000 kbit/s, and no probe plans 2500. An output over budget is retried
  // once at 70% of the rate (3000 to 2100, 2500 to 1750), but not at the 180 kbit/s floor.
  struct Case {
    const char* what;
    Json probe;  // the fake ffprobe's plan
    Json write;  // what the fake ffmpeg writes
    std::uint64_t max_bytes;
    std::vector<std::string> rates;  // -b:v of each encode
    std::string outcome;             // "ok <size>" or the error text
  } cases[] = {
      {"too big at 3000, fits at 2100",
       {{"stdout", {"1.5"}}},
       {{"per_kbps", 1000}},
       2'500'000,
       {"3000k", "2100k"},
       "ok 2100000"},
      {"too big at 180: no retry",
       {{"stdout", {"1.5"}}},
       {{"per_kbps", 1000}},
       1000,
       {"180k"},
       "분석용으로 압축한 영상이 200MB를 초과했습니다. 현재 0MB."},
      {"still too big at 2100",
       {{"stdout", {"1.5"}}},
       {{"per_kbps", 1000}},
       1'000'000,
       {"3000k", "2100k"},
       "분석용으로 압축한 영상이 200MB를 초과했습니다. 현재 2MB."},
      {"no duration: 2500 then 1750",
       Json::object(),
       {{"per_kbps", 1000}},
       2'000'000,
       {"2500k", "1750k"},
       "ok 1750000"},
      {"empty output", {{"stdout", {"1.5"}}}, {{"bytes", 0}}, 1000, {"180k"}, "분석용 영상 파일이 비어 있습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With per_kbps 1000 the fake writes 1000 bytes per kbit/s of -b:v, so 3000k yields 3,000,000
    // bytes and 2100k yields 2,100,000.
    FakeRun run(Json{{"write", c.write}}, c.probe);
    LogCapture log;
    auto made = build_shopping_video_proxy(run.source.native(), std::nullopt, c.max_bytes, run.options);
    EXPECT_EQ(made ? "ok " + std::to_string(made->size) : made.error().message, c.outcome);

    std::vector<std::string> rates;
    for (const auto& argv : run.sidecars.calls("ffmpeg")) {
      // Each encode has the 26-argument shape that EncoderCommandLineIsExact spells out. Index 10
      // is the -b:v value, 12 is -maxrate, which must equal it, and 14 is -bufsize at twice the
      // rate; stoi reads the digits before the trailing k.
      ASSERT_EQ(argv.size(), 26u);
      const std::string rate = argv[10];
      EXPECT_EQ(argv[12], rate);
      EXPECT_EQ(argv[14], std::to_string(2 * std::stoi(rate)) + "k");
      rates.push_back(rate);
    }
    EXPECT_EQ(rates, c.rates);
    // Each started encode also logs a completion, including encodes whose output proves too big or
    // empty.
    EXPECT_EQ(lines_starting(log, P + " ffmpeg complete").size(), c.rates.size());
    // A successful run leaves exactly its one proxy, and a failure leaves the folder empty or
    // absent.
    EXPECT_EQ(run.left().size(), made ? 1u : 0u);
  }
}

// Both tools are handed the source as opened by the proxy, under its own name in a private folder we hold
// (/proc/<our pid>/fd/<n>, read here as "<held>").
TEST(ShoppingProxy, EncoderCommandLineIsExact) {
  // A 2.0 s duration plans the 3000 kbit/s ceiling, and 480 is even and within range, so the
  // height passes through unchanged.
  FakeRun run(writes(10), Json{{"stdout", {"2.000000"}}});
  LogCapture log;
  auto made = build_shopping_video_proxy(run.source.native(), 480, std::nullopt, run.options);
  ASSERT_TRUE(made) << made.error().message;
  // The held prefix contains the process id, so it is rewritten to <held>/ before the argument
  // lists are compared.
  const std::regex held("/proc/" + std::to_string(::getpid()) + "/fd/[0-9]+/");
  const auto calls = [&](const char* tool) {
    auto all = run.sidecars.calls(tool);
    for (auto& argv : all) {
      for (auto& arg : argv) arg = std::regex_replace(arg, held, "<held>/");
    }
    return all;
  };
  // The "file:" prefix makes each tool read its argument as a plain file path, never as another
  // protocol.
  const auto probes = calls("ffprobe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0], (std::vector<std::string>{"-v", "error", "-show_entries", "format=duration", "-of",
                                                 "default=nokey=1:noprint_wrappers=1", "file:<held>/source.mp4"}));
  const auto encodes = calls("ffmpeg");
  ASSERT_EQ(encodes.size(), 1u);
  // The filter scales only inputs taller than the target, with width -2 keeping the aspect at an
  // even width; shorter inputs keep their size. -bufsize is twice -b:v.
  EXPECT_EQ(encodes[0], (std::vector<std::string>{"-y",
                                                  "-i",
                                                  "file:<held>/source.mp4",
                                                  "-vf",
                                                  "scale='if(gt(ih,480),-2,iw)':'if(gt(ih,480),480,ih)',format=yuv420p",
                                                  "-c:v",
                                                  "libx264",
                                                  "-preset",
                                                  "veryfast",
                                                  "-b:v",
                                                  "3000k",
                                                  "-maxrate",
                                                  "3000k",
                                                  "-bufsize",
                                                  "6000k",
                                                  "-pix_fmt",
                                                  "yuv420p",
                                                  "-c:a",
                                                  "aac",
                                                  "-b:a",
                                                  "96k",
                                                  "-ar",
                                                  "48000",
                                                  "-movflags",
                                                  "+faststart",
                                                  "file:" + made->path}));
}

TEST(ShoppingProxy, TargetHeightIsClampedAndEven) {
  // The height is clamped to 360..720 and rounded down to even: 481 becomes 480 and 719 becomes
  // 718, while 0 and 100 rise to 360.
  struct Case {
    std::optional<std::uint32_t> asked;
    std::uint32_t used;
  } cases[] = {{std::nullopt, 720}, {100, 360}, {1080, 720}, {480, 480}, {481, 480}, {719, 718}, {0, 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.value_or(0));
    EXPECT_EQ(settle_target_height(c.asked), c.used);
  }
  // The even height reaches the log line and the filter.
  FakeRun run(writes(10));
  LogCapture log;
  ASSERT_TRUE(build_shopping_video_proxy(run.source.native(), 481, std::nullopt, run.options));
  // originalSize=18 is the length of FakeRun's placeholder source text.
  EXPECT_TRUE(log.has_prefix(P + " prepare start originalSize=18 targetHeight=480 maxBytes=209715200"));
  // Argument 4 of the encode is the -vf filter.
  EXPECT_EQ(run.sidecars.calls("ffmpeg").at(0).at(4),
            "scale='if(gt(ih,480),-2,iw)':'if(gt(ih,480),480,ih)',format=yuv420p");
}

TEST(ShoppingProxy, BitratePlan) {
  // The 600, 1200 and 3600 s rows equal the 180 MiB cap in bits over the duration, in kbit/s, less
  // 128: 1,509,949,440 bits over 600 s is 2516 kbit/s, and 2516 - 128 = 2388. Results are clamped
  // to 180..3000. A duration of 1 s or none gives 2500, and a zero budget or a 1e300 s duration
  // lands on 180.
  struct Case {
    std::uint64_t max_bytes;
    std::optional<double> duration;
    std::uint64_t kbps;
  } cases[] = {
      {kDefaultMaxBytes, 600, 2388},
      {kDefaultMaxBytes, 1200, 1130},
      {kDefaultMaxBytes, 3600, 291},
      {kDefaultMaxBytes, 60, 3000},
      {kDefaultMaxBytes, 10000, 180},
      {kDefaultMaxBytes, 1.0, 2500},
      {kDefaultMaxBytes, std::nullopt, 2500},
      {kDefaultMaxBytes, 1.5, 3000},
      {0, 60, 180},
      {500'000'000, 600, 2388},  // planned as if the budget were the 180 MiB cap
      {kDefaultMaxBytes, 1e300, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes over {}", c.max_bytes, c.duration.value_or(-1)));
    EXPECT_EQ(plan_bitrate_kbps(c.max_bytes, c.duration), c.kbps);
  }
}

TEST(ShoppingProxy, DurationIsTheFirstNumberPrinted) {
  // The first line that reads wholly as a number decides. "N/A" and "12.5s" are skipped, but a
  // first number of 0, -3, inf or nan makes the duration unknown instead of moving on to a later
  // line.
  struct Case {
    std::vector<std::string> lines;
    std::optional<double> duration;
  } cases[] = {
      {{"N/A", "12.5"}, 12.5}, {{"0", "12.5"}, std::nullopt}, {{}, std::nullopt},          {{"2.000000"}, 2.0},
      {{"inf"}, std::nullopt}, {{"nan", "3"}, std::nullopt},  {{"-3", "4"}, std::nullopt}, {{"12.5s", "7"}, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    EXPECT_EQ(duration_from_lines(c.lines), c.duration);
  }
}

TEST(ShoppingProxy, ProbeWithoutAnAnswerLeavesTheDurationUnknown) {
  // A duration comes only from a probe that answers in time. A missing ffprobe, and one that
  // sleeps 30 s past its 300 ms probe_limit, both fall back to 2500 kbit/s; a probed 12.5 s plans
  // the 3000 ceiling.
  struct Case {
    const char* what;
    std::optional<Json> probe;
    std::chrono::milliseconds limit;
    std::string logged;
  } cases[] = {
      {"skipped N/A", Json{{"stdout", {"N/A", "12.5"}}}, 60s, "durationSeconds=Some(12.5) bitrateKbps=3000"},
      {"no ffprobe", std::nullopt, 60s, "durationSeconds=None bitrateKbps=2500"},
      {"hung ffprobe", Json{{"sleep", 30}, {"stdout", {"12.5"}}}, 300ms, "durationSeconds=None bitrateKbps=2500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun run(writes(10), c.probe);
    run.options.probe_limit = c.limit;
    LogCapture log;
    auto made = build_shopping_video_proxy(run.source.native(), std::nullopt, std::nullopt, run.options);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(log.has(P + " ffmpeg start attempt=1 " + c.logged)) << ::testing::PrintToString(log.lines());
    const std::string answer = shell::answer::of(*made);
    // duration_seconds is the last key, and it answers JSON null exactly when the duration stayed
    // unknown.
    EXPECT_EQ(answer.ends_with("\"duration_seconds\":null}"), !made->duration_seconds) << answer;
  }
}

TEST(ShoppingProxy, EncoderFailuresAreAnsweredAndLogged) {
  // expect_text matches the error exactly, or as a prefix when it ends in "…". The error carries
  // the last stderr line that is non-blank and readable as text, skipping the blank, whitespace
  // and base64-given entries. A silent exit adds no suffix, and a killed encoder still reports its
  // stderr.
  struct Case {
    const char* what;
    std::optional<Json> ffmpeg;  // absent: no ffmpeg in the folder
    std::string error;           // exact, or a prefix ending in "…"
  } cases[] = {
      {"last readable stderr line", Json{{"stderr", {"a", "", "b", {{"b64", "//4="}}, "   "}}, {"exit", 1}},
       "shopping video proxy ffmpeg failed: b"},
      {"silent failure", Json{{"exit", 1}}, "shopping video proxy ffmpeg failed"},
      {"killed", Json{{"stderr", {"dying"}}, {"kill", true}}, "shopping video proxy ffmpeg failed: dying"},
      {"missing", std::nullopt, "ffmpeg sidecar not found: …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sidecars sidecars;
    if (c.ffmpeg) sidecars.fake("ffmpeg", *c.ffmpeg);
    TempDir temp("corvane-shop-proxy");
    testing::write_file(temp.path / "s.mp4", "x");
    LogCapture log;
    auto made = build_shopping_video_proxy((temp.path / "s.mp4").native(), std::nullopt, std::nullopt, {temp.path});
    ASSERT_FALSE(made);
    const std::string& error = made.error().message;
    testing::expect_text(error, c.error);
    // The failure is logged against attempt 1 with the answered text, quoted as debug_quote
    // renders it.
    EXPECT_TRUE(log.has(P + " ffmpeg failed attempt=1 error=" + text::debug_quote(error)));
    EXPECT_FALSE(log.has_prefix(P + " ffmpeg complete"));
    // A failed encode leaves no output in the proxy folder.
    EXPECT_TRUE(test_support::names_in(temp.path / std::string(kProxyFolder)).empty());
  }

  // The real encoder names its input as it was handed it (a descriptor); the text names the user's file.
  Sidecars sidecars;
  sidecars.real("ffmpeg");
  TempDir temp("corvane-shop-proxy");
  const fs::path not_video = temp.path / "not a video.mp4";
  testing::write_file(not_video, "x");
  // The leading space is trimmed, so the message names the bare path.
  auto made = build_shopping_video_proxy(" " + not_video.native(), std::nullopt, std::nullopt, {temp.path});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message,
            "shopping video proxy ffmpeg failed: " + not_video.native() + ": Invalid data found when processing input");
}

TEST(ShoppingProxy, SourceIsCheckedBeforeAnythingIsLogged) {
  Sidecars sidecars;
  sidecars.fake("ffmpeg", {{"write", {{"bytes", 10}}}});
  TempDir temp("corvane-shop-proxy");
  testing::write_file(temp.path / "empty.mp4", "");
  const std::string missing = (temp.path / "missing.mp4").native();
  // Each bad source fails before any log line is written and before ffmpeg runs. A blank made of a
  // space, U+3000 and a tab counts as empty, and a folder is refused as not a video file.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {" \u3000\t", "영상 파일 경로가 비어 있습니다."},
      {missing, "영상 파일을 찾을 수 없습니다: " + missing},
      {"  " + temp.path.native() + " ", "영상 파일이 아닙니다: " + temp.path.native()},
      {(temp.path / "empty.mp4").native(), "영상 파일이 비어 있습니다."},
      // The part before a NUL names another file: the whole text names none.
      {(temp.path / "empty.mp4").native() + std::string(1, '\0') + "x",
       "영상 파일을 찾을 수 없습니다: " + (temp.path / "empty.mp4").native() + std::string(1, '\0') + "x"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto made = build_shopping_video_proxy(c.path, std::nullopt, std::nullopt, {temp.path});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, c.error);
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_TRUE(sidecars.calls("ffmpeg").empty());
}

TEST(ShoppingProxy, OldProxiesArePrunedAndTheFolderMustBeOurs) {
  FakeRun run(writes(10));
  LogCapture log;
  fs::create_directories(run.proxies);
  // The folder is set to exactly owner-only, the mode the proxy gives it, so that only pruning is
  // under test here.
  fs::permissions(run.proxies, fs::perms::owner_all, fs::perm_options::replace);
  // Backdated by 25 hours, the old proxy is pruned. notes.txt, equally old but not named like a
  // proxy, stays, and so does the young proxy.
  const auto day_ago = fs::file_time_type::clock::now() - 25h;
  for (const char* name : {"shopping-gemini-720p-1.mp4", "notes.txt"}) {
    testing::write_file(run.proxies / name, "old");
    fs::last_write_time(run.proxies / name, day_ago);
  }
  testing::write_file(run.proxies / "shopping-gemini-720p-2.mp4", "young");
  auto made = build_shopping_video_proxy(run.source.native(), std::nullopt, std::nullopt, run.options);
  ASSERT_TRUE(made) << made.error().message;
  std::vector<std::string> kept{"notes.txt", "shopping-gemini-720p-2.mp4", made->file_name};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(run.left(), kept);

  // A link planted in place of the folder is refused, not followed.
  TempDir elsewhere("corvane-shop-elsewhere");
  fs::remove_all(run.proxies);
  fs::create_directory_symlink(elsewhere.path, run.proxies);
  auto refused = build_shopping_video_proxy(run.source.native(), std::nullopt, std::nullopt, run.options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("분석용 영상 임시 폴더 생성 실패: ")) << refused.error().message;
  EXPECT_TRUE(test_support::names_in(elsewhere.path).empty());
  // Both runs log prepare start, so the folder is checked only after that line is written, unlike
  // the source checks.
  EXPECT_EQ(lines_starting(log, P + " prepare start").size(), 2u);
}

TEST(ShoppingProxyConcurrency, SimultaneousPreparationsGetTheirOwnProxies) {
  FakeRun run(writes(10));
  LogCapture log;
  // Eight threads share one source and one set of options, and each must get a distinct proxy
  // file. A failed thread stores its error text, which then fails the regular-file check.
  constexpr int kCalls = 8;
  std::vector<std::string> paths(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      auto made = build_shopping_video_proxy(run.source.native(), std::nullopt, std::nullopt, run.options);
      paths[i] = made ? made->path : made.error().message;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), static_cast<std::size_t>(kCalls));
  for (const auto& path : paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

TEST(ShoppingProxy, CommandAnswersTheRecordInOrder) {
  FakeRun run(writes(10), Json{{"stdout", {"2.5"}}});
  LogCapture log;
  // The command uses the program's cache folder, here the test's.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> saved = cache ? std::optional<std::string>(cache) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", (run.temp.path / "cache").c_str(), 1);
  auto out = testing::call<&prepare_shopping_video_for_gemini>(
      "prepare_shopping_video_for_gemini", Json{{"path", run.source.native()}, {"targetHeight", 480}}.dump());
  if (saved)
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(out.ok) << out.text;
  const Json answer = Json::parse(out.text);
  // The proxy lands in <cache>/corvane/<proxy folder>, derived from XDG_CACHE_HOME.
  EXPECT_EQ(fs::path(answer["path"].get<std::string>()).parent_path(),
            run.temp.path / "cache" / "corvane" / std::string(kProxyFolder));
  EXPECT_TRUE(out.text.starts_with("{\"original_path\":")) << out.text;
  // The raw text is checked to pin key order and number forms: the 10-byte fake output, the
  // 18-byte source and the probed 2.5.
  EXPECT_TRUE(out.text.ends_with(",\"size\":10,\"original_size\":18,\"was_compressed\":true,\"duration_seconds\":2.5}"))
      << out.text;
  fs::remove(answer["path"].get<std::string>());
  // A float targetHeight, even a whole one, is refused by argument parsing, which expects an
  // unsigned 32-bit integer.
  auto refused = testing::call<&prepare_shopping_video_for_gemini>("prepare_shopping_video_for_gemini",
                                                                   R"({"path":"x","targetHeight":720.0})");
  EXPECT_EQ(refused.text,
            "invalid args `targetHeight` for command `prepare_shopping_video_for_gemini`: invalid type: floating point "
            "`720.0`, expected u32");
}

}  // namespace
}  // namespace corvane::shopping
