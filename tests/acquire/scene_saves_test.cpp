// The bulk scene saves against the loopback test server: what lands in the project folder, what the
// server was asked for, and the message of the first failing item.
#include "acquire/scene_saves.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/loopback_test.hpp"
#include "core/json.hpp"
#include "shell/dispatch.hpp"
#include "support/files.hpp"
#include "support/generic_node.hpp"

namespace corvane::acquire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;

// Picks which of the three save functions save calls; the item shape is the same for all three.
enum class Media { images, audios, videos };

// One input row for any media. file_index reaches only audio items, and scene_id and file_index
// default to 1, so an initializer such as {7, url} gives scene 7, index 1.
struct Item {
  std::int32_t scene_id = 1;
  std::string url;
  std::int32_t file_index = 1;
};

// Creates or truncates the file in binary mode. The stream state is not checked, so a missing
// parent folder leaves no file behind.
void write_file(const fs::path& file, std::string_view content) { std::ofstream(file, std::ios::binary) << content; }

// Every save in a test uses a fresh temporary folder as its base. The inherited url, requests and
// requested_paths helpers address the loopback server and show what it was asked across the whole
// test.
class SceneSaves : public LoopbackTest {
 protected:
  // Turns the Items into the args struct of the chosen media and calls that media's save function
  // with the given timeout. It returns that function's count or error unchanged.
  Result<std::uint32_t> save(Media media, const std::vector<Item>& items, std::string project = "proj",
                             std::chrono::milliseconds timeout = 20s, std::string base = {}) {
    // Only an empty base is replaced by the temporary folder. A blank but non-empty base, such as
    // spaces, reaches the save as it is, which is how the blank-folder cases are driven.
    if (base.empty()) base = dir_.path.string();
    switch (media) {
      case Media::images: {
        SaveSceneImagesArgs args{base, project, {}};
        for (const Item& i : items) args.images.push_back({i.scene_id, i.url});
        return save_scene_images(args, timeout);
      }
      case Media::audios: {
        SaveSceneAudiosArgs args{base, project, {}};
        for (const Item& i : items) args.audios.push_back({i.scene_id, i.file_index, i.url});
        return save_scene_audios(args, timeout);
      }
      // Videos leave the switch and use the code below it, so every enum value ends in a return.
      case Media::videos:
        break;
    }
    SaveSceneVideosArgs args{base, project, {}};
    for (const Item& i : items) args.videos.push_back({i.scene_id, i.url});
    return save_scene_videos(args, timeout);
  }

  // Path of a project folder inside the temporary base; the default name matches the default
  // project name of save.
  fs::path project(std::string_view name = "proj") const { return dir_.path / name; }

  // The body the server sends for /img/<path>.
  static std::string image_body(std::string_view path) {
    // Tests compare a scene file with this body to show which /img URL's bytes the file holds. For
    // example, image_body("/img/e.webp") shows that the second scene 3 item won.
    return "image " + std::string(path) + " for Mozilla/5.0 (compatible; Corvane/1.0)";
  }

  // Base folder for every save in the test; names_in on it, or on a project folder, lists what the
  // saves left.
  TempDir dir_{"corvane-scene-saves"};
};

// Folds success and failure into one string, so a single equality checks both: a save of six items
// answers "saved 6", and a failure answers its message.
std::string answer_text(const Result<std::uint32_t>& r) {
  return r ? "saved " + std::to_string(*r) : r.error().message;
}

// Five images whose third fails: the first two stay, the message names the third, and the last two are
// never asked for.
TEST_F(SceneSaves, TheFirstFailingImageEndsTheSave) {
  const fs::path missing_file = dir_.path / "nowhere" / "x.png";
  // Only the third item varies, and every case must end the save at scene 3. The causes cover an
  // HTTP status, a broken or stalled body, a slow server, too many redirects, a redirect to
  // another scheme, an unusable URL, an embedded NUL and a missing local file.
  struct Case {
    std::string third;
    std::string message;  // exact, or a prefix when it ends in "…"
  } cases[] = {
      {url("/missing"), "씬 3 이미지 다운로드 실패 (HTTP 404 Not Found)"},
      {url("/teapot"), "씬 3 이미지 다운로드 실패 (HTTP 499 <unknown status code>)"},
      {url("/abort"), "씬 3 응답 읽기 실패: …"},
      {url("/stall-body"), "씬 3 응답 읽기 실패: …"},
      {url("/slow"), "씬 3 이미지 요청 실패: …"},
      {url("/hops/11"), "씬 3 이미지 요청 실패: …"},
      {url("/redirect?to=file:///etc/hostname"), "씬 3 이미지 요청 실패: …"},
      {url("/redirect?to=ftp://127.0.0.1/x.png"), "씬 3 이미지 요청 실패: …"},
      {"http://", "씬 3 이미지 요청 실패: …"},
      {url("/img/x.png") + std::string("\0/y", 3), "씬 3 이미지 요청 실패: URL with a NUL character"},
      {"file://" + missing_file.string(),
       "씬 3 로컬 이미지 읽기 실패: No such file or directory (" + missing_file.string() + ")"},
  };
  // Each case saves into its own project (p1, p2 and so on) and tags its URLs with that name. This
  // keeps files and requests from earlier cases out of its checks.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.third);
    const std::string name = "p" + std::to_string(++round);
    // The server's request log keeps growing across cases. Its size before this save lets the
    // erase below keep only this case's paths.
    std::size_t asked_before = 0;
    const std::string tag = "/img/" + name;
    // Holds a failure until the callback assigns the real answer.
    Result<std::uint32_t> answer = fail("not run");
    // The helper chooses the timeout passed to the callback, and it is given both the expected
    // message and the answer text that the callback returns.
    with_time_to_answer(1500ms, c.message, [&](std::chrono::milliseconds limit) {
      asked_before = requests().size();
      // The second URL has a leading space and a trailing tab, yet it is requested and saved as
      // scene_002.jpg, so URLs are trimmed before use.
      answer = save(Media::images,
                    {{1, url(tag + "-1.png")},
                     {2, " " + url(tag + "-2.jpg") + "\t"},
                     {3, c.third},
                     {4, url(tag + "-4.png")},
                     {5, url(tag + "-5.png")}},
                    name, limit);
      return answer_text(answer);
    });
    ASSERT_FALSE(answer);
    expect_message(answer.error().message, c.message);
    // Only the two items before the failure were put in place, each named by its scene number and
    // its URL's extension.
    EXPECT_EQ(names_in(project(name)), (std::vector<std::string>{"scene_001.png", "scene_002.jpg"}));
    EXPECT_EQ(read_file(project(name) / "scene_002.jpg"), image_body(tag + "-2.jpg"));
    std::vector<std::string> asked = requested_paths();
    // Drops the requests made by earlier cases. For example, with 6 requests logged before,
    // asked[0] becomes this case's first request.
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(asked_before));
    // Items 1 and 2 must have been asked for. The third item may add requests of its own, such as
    // redirect hops, so no upper bound is set.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], tag + "-1.png");
    EXPECT_EQ(asked[1], tag + "-2.jpg");
    // Items after the failing one are never requested, whatever the kind of failure.
    for (const std::string& path : asked) EXPECT_FALSE(path.ends_with("-4.png") || path.ends_with("-5.png")) << path;
  }
}

// Saved files are flushed in runs and put in place in list order: across runs, the files before the
// first failure are all in place, and none after it. A scene file that cannot be put in place (a folder
// has its name) fails like a failed write; the items after it stay away even when already fetched.
TEST_F(SceneSaves, ManyItemsArePutInPlaceInListOrderUpToTheFirstFailure) {
  // 150 items, enough to span several flush runs, with the item for scene 140 failing.
  std::vector<Item> items;
  for (int i = 1; i <= 150; ++i) items.push_back({i, url("/img/many-" + std::to_string(i) + ".png")});
  // Index 139 holds the 140th item, so scenes 1 to 139 come before the failure.
  items[139].url = url("/missing");
  auto answer = save(Media::images, items, "many");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "씬 140 이미지 다운로드 실패 (HTTP 404 Not Found)");
  const std::vector<std::string> names = names_in(project("many"));
  // 139 files, scene_001 through scene_139: every item before the failure is in place and none
  // after it.
  ASSERT_EQ(names.size(), 139u);
  EXPECT_EQ(names.front(), "scene_001.png");
  EXPECT_EQ(names.back(), "scene_139.png");
  EXPECT_EQ(read_file(project("many") / "scene_100.png"), image_body("/img/many-100.png"));
  // Scene 141, the item right after the failure, is never requested.
  for (const std::string& path : requested_paths()) EXPECT_NE(path, "/img/many-141.png");

  // A folder with the third video's file name makes putting that file in place fail, even though
  // its download can succeed.
  fs::create_directories(project("blocked") / "scene_003.mp4");
  auto blocked = save(Media::videos,
                      {{1, url("/img/b1")}, {2, url("/img/b2")}, {3, url("/img/b3")}, {4, url("/img/b4")}}, "blocked");
  ASSERT_FALSE(blocked);
  // The placement failure is reported as a write failure of scene 3, carrying the OS error text.
  EXPECT_EQ(blocked.error().message, "씬 3 파일 쓰기 실패: Is a directory");
  // Here scene_003.mp4 is the folder made above. scene_004.mp4 stays absent even if b4 was already
  // fetched.
  EXPECT_EQ(names_in(project("blocked")),
            (std::vector<std::string>{"scene_001.mp4", "scene_002.mp4", "scene_003.mp4"}));
  EXPECT_TRUE(fs::is_directory(project("blocked") / "scene_003.mp4"));
}

// A failed audio or video leaves the file saved before under the same name as it was, and no temporary
// file behind.
TEST_F(SceneSaves, AFailedStreamKeepsTheEarlierFile) {
  // Each case first saves a good file for scene 7. A second save of the same scene then fails by
  // status, by a cut or stalled body, by a slow server or by too many redirects.
  struct Case {
    Media media;
    std::string path;
    std::string message;  // prefix
  } cases[] = {
      {Media::videos, "/missing", "씬 7 영상 다운로드 실패 (HTTP 404 Not Found)"},
      {Media::videos, "/abort", "씬 7 영상 수신 실패: "},
      {Media::videos, "/stall-body", "씬 7 영상 수신 실패: "},
      {Media::videos, "/slow", "씬 7 영상 요청 실패: "},
      {Media::audios, "/missing", "씬 7 오디오 다운로드 실패 (HTTP 404 Not Found)"},
      {Media::audios, "/abort", "씬 7 오디오 수신 실패: "},
      {Media::audios, "/stall-body", "씬 7 오디오 수신 실패: "},
      {Media::audios, "/hops/11", "씬 7 오디오 요청 실패: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const bool video = c.media == Media::videos;
    // Audio names carry the zero-padded file index, so scene 7 with index 2 gives
    // scene_007_002.mp3; video names ignore the index.
    const std::string file = video ? "scene_007.mp4" : "scene_007_002.mp3";
    // A good save comes first, so the failing save below has an earlier file to keep.
    ASSERT_EQ(answer_text(save(c.media, {{7, url("/img/first"), 2}})), "saved 1");
    const std::string first = read_file(project() / file);
    ASSERT_EQ(first, image_body("/img/first"));

    Result<std::uint32_t> answer = fail("not run");
    // Appending the ellipsis turns the prefix into the prefix form that the helper takes.
    with_time_to_answer(1500ms, c.message + "…", [&](std::chrono::milliseconds limit) {
      // Scene 8 follows the failing item, so it must never be requested; this is checked after the
      // loop.
      answer = save(c.media, {{7, url(c.path), 2}, {8, url("/img/never")}}, "proj", limit);
      return answer_text(answer);
    });
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with(c.message)) << answer.error().message;
    // Only the earlier file remains, with no partial or temporary file beside it.
    EXPECT_EQ(names_in(project()), std::vector<std::string>{file});
    EXPECT_EQ(read_file(project() / file), first);
    // Removed so the next case starts with an empty project folder before its first save.
    fs::remove(project() / file);
  }
  for (const std::string& path : requested_paths()) EXPECT_NE(path, "/img/never");
}

TEST_F(SceneSaves, FileNamesFollowTheUrlAndTheLastContentWins) {
  // Names come from the URL path alone. /img/photo has no extension and gets .png, and so does
  // a.jpg with a fragment. b.JPEG with a query gives .jpg, a negative scene becomes scene_000, and
  // numbers pad to three digits without cutting wider ones, as in scene_1234.
  ASSERT_EQ(answer_text(save(Media::images, {{2, url("/img/photo")},  // served as image/jpeg: the type is not read
                                             {-4, url("/img/a.jpg#top")},
                                             {12, url("/img/b.JPEG?w=3")},
                                             {1234, url("/img/c.gif")},
                                             {3, url("/img/d.webp")},
                                             {3, url("/img/e.webp")}})),
            "saved 6");
  // Six items are saved but only five files exist, because both scene 3 items wrote
  // scene_003.webp.
  EXPECT_EQ(names_in(project()), (std::vector<std::string>{"scene_000.png", "scene_002.png", "scene_003.webp",
                                                           "scene_012.jpg", "scene_1234.gif"}));
  // The later scene 3 item wins.
  EXPECT_EQ(read_file(project() / "scene_003.webp"), image_body("/img/e.webp"));
  EXPECT_EQ(read_file(project() / "scene_000.png"), image_body("/img/a.jpg"));  // the fragment is not sent

  // File index 0 is named like index 1, so two.mp3 overwrites one.mp3 as scene_005_001.mp3. A .OGA
  // file is saved as .ogg, and index 12 pads to 012.
  ASSERT_EQ(answer_text(save(Media::audios,
                             {{5, url("/img/one.mp3"), 0},
                              {5, url("/img/two.mp3"), 1},
                              {5, url("/img/three.mp3"), 2},
                              {6, url("/img/voice.OGA"), 12}},
                             "audio")),
            "saved 4");
  EXPECT_EQ(names_in(project("audio")),
            (std::vector<std::string>{"scene_005_001.mp3", "scene_005_002.mp3", "scene_006_012.ogg"}));
  EXPECT_EQ(read_file(project("audio") / "scene_005_001.mp3"), image_body("/img/two.mp3"));

  // Video extensions are lowered, so .MOV becomes .mov. The query is dropped from the .webm URL,
  // and /empty, which has no extension, gets .mp4.
  ASSERT_EQ(answer_text(save(Media::videos, {{1, url("/img/c.MOV")}, {2, url("/img/c.webm?x=1")}, {3, url("/empty")}},
                             "video")),
            "saved 3");
  EXPECT_EQ(names_in(project("video")), (std::vector<std::string>{"scene_001.mov", "scene_002.webm", "scene_003.mp4"}));
  EXPECT_EQ(read_file(project("video") / "scene_003.mp4"), "");  // an empty body is an empty scene file
}

TEST_F(SceneSaves, RequestsCarryTheAgentFollowRedirectsAndStreamLargeBodies) {
  // 48 MiB is 50,331,648 bytes. The file's size and its last two bytes show that the body arrived
  // whole.
  constexpr std::uint64_t size = 48ull << 20;
  ASSERT_EQ(answer_text(save(Media::videos, {{1, url("/hops/3")}, {2, url("/huge/" + std::to_string(size))}})),
            "saved 2");
  EXPECT_EQ(read_file(project() / "scene_001.mp4"), "arrived");
  EXPECT_EQ(fs::file_size(project() / "scene_002.mp4"), size);
  std::ifstream big(project() / "scene_002.mp4", std::ios::binary);
  big.seekg(static_cast<std::streamoff>(size - 2));
  EXPECT_EQ(big.get(), 254);
  EXPECT_EQ(big.get(), 255);

  const auto asked = requests();
  // Five requests are logged for two items, the extra ones coming from following /hops/3. Each
  // request carries the same agent, accept header and method.
  ASSERT_EQ(asked.size(), 5u);
  for (const Json& r : asked) {
    EXPECT_EQ(r["agent"], "Mozilla/5.0 (compatible; Corvane/1.0)");
    EXPECT_EQ(r["accept"], "*/*");
    EXPECT_EQ(r["method"], "GET");
  }
}

// Audios and videos come only over http(s); images take every other text as a local file.
TEST_F(SceneSaves, OnlyHttpUrlsAreFetchedAndImagesCopyLocalFiles) {
  for (Media media : {Media::audios, Media::videos}) {
    // None of these counts as an http(s) URL here: blank text, blob: and data: URLs, the
    // upper-case HTTP scheme, a file URL and a bare path. Each is skipped rather than failing the
    // save.
    auto skipped = save(media, {{1, ""},
                                {2, "  "},
                                {3, "blob:http://x/1"},
                                {4, "data:audio/mp3;base64,AA=="},
                                {5, "HTTP://127.0.0.1/a.mp3"},
                                {6, "file:///etc/hostname"},
                                {7, "/etc/hostname"}});
    // With every item skipped, the answer is that media's nothing-to-save message and the project
    // folder stays empty.
    EXPECT_EQ(answer_text(skipped), media == Media::audios ? "저장할 오디오가 없습니다." : "저장할 영상이 없습니다.");
    EXPECT_TRUE(names_in(project()).empty());
  }
  // Skipped items never reach the server.
  EXPECT_TRUE(requests().empty());
  // A skipped item does not stop later ones. The count is 1, and the file uses scene 2 with the
  // default index 1.
  EXPECT_EQ(answer_text(save(Media::audios, {{1, "blob:x"}, {2, url("/img/a.wav")}})), "saved 1");
  EXPECT_EQ(names_in(project()), std::vector<std::string>{"scene_002_001.wav"});
}

TEST_F(SceneSaves, LocalImageSources) {
  // A source with a space in its folder name and an upper-case extension; its copy is named
  // scene_001.jpg.
  const fs::path source = dir_.path / "my pictures" / "Photo 1.JPG";
  fs::create_directories(source.parent_path());
  write_file(source, "jpeg bytes");
  // A FIFO and a folder, both named like images, drive the not-a-regular-file and is-a-directory
  // failures.
  const fs::path fifo = dir_.path / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_.path / "folder.png";
  fs::create_directory(folder);
  // The same source as a file URL, with its spaces percent-encoded.
  const std::string source_url = "file://" + fs::path(dir_.path / "my%20pictures" / "Photo%201.JPG").string();

  // Accepted local sources are a plain path, a trimmed and decoded file URL without its query, a
  // lower-case localhost host, an upper-case FILE scheme, and the target file itself. Everything
  // else, data: and HTTP text included, is read as a path and fails with the reason and the source
  // in brackets.
  struct Case {
    std::string url;
    std::string outcome;  // "file <name> <content>" or the message
  } cases[] = {
      {source.string(), "file scene_001.jpg jpeg bytes"},
      {"  " + source_url + "?v=2 ", "file scene_001.jpg jpeg bytes"},
      {"file://localhost" + source.string(), "file scene_001.jpg jpeg bytes"},
      {"FILE://" + source.string(), "file scene_001.jpg jpeg bytes"},
      // The target itself as the source: copied onto itself, the content stays.
      {(project() / "scene_001.png").string(), "file scene_001.png earlier"},
      {fifo.string(), "씬 1 로컬 이미지 읽기 실패: not a regular file (" + fifo.string() + ")"},
      {folder.string(), "씬 1 로컬 이미지 읽기 실패: Is a directory (" + folder.string() + ")"},
      {"/dev/zero", "씬 1 로컬 이미지 읽기 실패: not a regular file (/dev/zero)"},
      {"", "씬 1 로컬 이미지 읽기 실패: No such file or directory ()"},
      {"data:image/png;base64,AA==",
       "씬 1 로컬 이미지 읽기 실패: No such file or directory (data:image/png;base64,AA==)"},
      {"HTTP://127.0.0.1/a.png", "씬 1 로컬 이미지 읽기 실패: No such file or directory (HTTP://127.0.0.1/a.png)"},
      {"file://server/share/a.png",
       "씬 1 로컬 이미지 읽기 실패: file URL with a remote host (file://server/share/a.png)"},
      {"file://LOCALHOST/etc/hostname",
       "씬 1 로컬 이미지 읽기 실패: file URL with a remote host (file://LOCALHOST/etc/hostname)"},
      {source.string() + std::string("\0.png", 5), "씬 1 로컬 이미지 읽기 실패: the path contains a NUL character (" +
                                                       source.string() + std::string("\0.png", 5) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case starts with a project holding only scene_001.png with the content "earlier", so a
    // failure can be seen to leave it untouched.
    fs::remove_all(project());
    fs::create_directories(project());
    write_file(project() / "scene_001.png", "earlier");
    auto answer = save(Media::images, {{1, c.url}});
    if (!c.outcome.starts_with("file ")) {
      EXPECT_EQ(answer_text(answer), c.outcome);
      EXPECT_EQ(names_in(project()), std::vector<std::string>{"scene_001.png"});
      continue;
    }
    EXPECT_EQ(answer_text(answer), "saved 1");
    // Splits "file scene_001.jpg jpeg bytes" into the name scene_001.jpg and the content that
    // starts at 5 + 13 + 1 = 19, which is "jpeg bytes".
    const std::string name = c.outcome.substr(5, c.outcome.find(' ', 5) - 5);
    EXPECT_EQ(read_file(project() / name), c.outcome.substr(5 + name.size() + 1));
  }
  // Images read from local text never reach the server, the HTTP-looking one included.
  EXPECT_TRUE(requests().empty());
}

TEST_F(SceneSaves, TheProjectFolderComesFirst) {
  const fs::path plain_file = dir_.path / "plain";
  write_file(plain_file, "x");
  // Every case saves an empty image list, so the answer is either a folder error or the
  // nothing-to-save message. Reaching that message shows the folder step passed first.
  struct Case {
    std::string base;
    std::string project;
    std::string outcome;
    fs::path made;  // the folder that must exist afterwards, if any
  } cases[] = {
      {"  \u3000", "p", "저장 경로가 비어 있습니다.", {}},
      {dir_.path.string(), "a..b", "프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.", {}},
      {dir_.path.string(), "a/../b", "프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.", {}},
      {plain_file.string(), "p", "폴더를 만들 수 없습니다: Not a directory", {}},
      {dir_.path.string() + std::string("\0/x", 3),
       "p",
       "폴더를 만들 수 없습니다: the path contains a NUL character",
       {}},
      {" " + (dir_.path / "new" / "deeper").string() + " ", "  ", "저장할 이미지가 없습니다.",
       dir_.path / "new" / "deeper" / "project"},
      {dir_.path.string(), "<My:Project>", "저장할 이미지가 없습니다.", dir_.path / "My_Project"},
  };
  // A blank base (spaces and an ideographic space) and a project name with .. are refused, and a
  // plain file or a NUL in the base fails the folder step. A blank project becomes "project" under
  // the trimmed base, with missing parents made, and <My:Project> becomes My_Project.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    EXPECT_EQ(answer_text(save(Media::images, {}, c.project, 20s, c.base)), c.outcome);
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(c.made));
    }
  }
  // Only the two folders made above and the plain file exist, so the refused cases created
  // nothing.
  EXPECT_EQ(names_in(dir_.path), (std::vector<std::string>{"My_Project", "new", "plain"}));
  // Empty audio and video lists answer their own nothing-to-save message, and the default project
  // folder is made, as checked just below.
  EXPECT_EQ(answer_text(save(Media::audios, {})), "저장할 오디오가 없습니다.");
  EXPECT_EQ(answer_text(save(Media::videos, {})), "저장할 영상이 없습니다.");
  EXPECT_TRUE(fs::is_directory(project()));
}

// The page's records, read the way the dispatch reads them.
TEST(SceneSaveRecords, ReadByKeyInKeyOrderOrByPosition) {
  // Indexed by Case::command: 0 for images, 1 for audios and 2 for videos.
  const shell::CommandEntry entries[] = {shell::command<&save_scene_images_bulk>("save_scene_images_bulk"),
                                         shell::command<&save_scene_audios_bulk>("save_scene_audios_bulk"),
                                         shell::command<&save_scene_videos_bulk>("save_scene_videos_bulk")};
  // A record that reads runs the body, which stops at once at the blank base folder.
  const std::string read = "저장 경로가 비어 있습니다.";
  // A record reads when its keys are camelCase, even with unknown keys present and with values at
  // either i32 limit. The whole record, or any item, may also be a positional array. Anything else
  // fails with the reader's message.
  struct Case {
    int command;  // 0 images, 1 audios, 2 videos
    std::string args;
    std::string outcome;  // the reader's text, or `read`
  } cases[] = {
      {0, R"({"baseDir":" ","projectFolder":"p","images":[]})", read},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[{"sceneId":-2147483648,"url":"u","x":1}],"other":null})",
       read},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[{"sceneId":2147483647,"url":"u"},[-1,""]]})", read},
      {0, R"([" ","p",[[1,"u"]]])", read},
      {1, R"({"baseDir":" ","projectFolder":"p","audios":[[1,2,"u"],{"fileIndex":0,"sceneId":0,"url":""}]})", read},
      {2, R"([" ","p",[]])", read},
      {0, R"({"base_dir":" ","project_folder":"p","images":[]})", "missing field `baseDir`"},
      {0, R"({"BaseDir":" ","projectFolder":"p","images":[{"scene_id":1,"url":"u"}]})", "missing field `sceneId`"},
      {0, R"({"baseDir":" ","images":[]})", "missing field `projectFolder`"},
      {0, R"({"baseDir":null,"projectFolder":"p","images":[]})", "invalid type: null, expected a string"},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[{"sceneId":3.0,"url":"u"}]})",
       "invalid type: floating point `3.0`, expected i32"},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[{"sceneId":3e0,"url":"u"}]})",
       "invalid type: floating point `3.0`, expected i32"},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[{"sceneId":"3","url":"u"}]})",
       "invalid type: string \"3\", expected i32"},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[{"sceneId":2147483648,"url":"u"}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {1, R"({"baseDir":" ","projectFolder":"p","audios":[{"sceneId":1,"url":"u"}]})", "missing field `fileIndex`"},
      {1, R"({"baseDir":" ","projectFolder":"p","audios":[{"sceneId":1,"fileIndex":-2147483649,"url":"u"}]})",
       "invalid value: integer `-2147483649`, expected i32"},
      {0, R"([])", "invalid length 0, expected struct SaveSceneImagesArgs with 3 elements"},
      {1, R"([" ","p"])", "invalid length 2, expected struct SaveSceneAudiosArgs with 3 elements"},
      {2, R"([" ","p",[],4])", "invalid length 4, expected fewer elements in array"},
      {0, R"(null)", "invalid type: null, expected struct SaveSceneImagesArgs"},
      {1, R"("x")", "invalid type: string \"x\", expected struct SaveSceneAudiosArgs"},
      {2, R"(true)", "invalid type: boolean `true`, expected struct SaveSceneVideosArgs"},
      {0, R"([" ","p",[[1]]])", "invalid length 1, expected struct SceneImageDownloadItem with 2 elements"},
      {1, R"([" ","p",[[1,2]]])", "invalid length 2, expected struct SceneAudioDownloadItem with 3 elements"},
      {2, R"([" ","p",[[1,"u",3]]])", "invalid length 3, expected fewer elements in array"},
      {0, R"({"baseDir":" ","projectFolder":"p","images":[5]})",
       "invalid type: integer `5`, expected struct SceneImageDownloadItem"},
      {0, R"({"baseDir":" ","projectFolder":"p","images":{}})", "invalid type: map, expected a sequence"},
      {2, R"({"baseDir":" ","projectFolder":"p","videos":null})", "invalid type: null, expected a sequence"},
      // Entries are read in key order: "audios" comes before "baseDir", "baseDir" before "images" and "videos".
      {0, R"({"baseDir":null,"projectFolder":"p","images":[5]})", "invalid type: null, expected a string"},
      {2, R"({"baseDir":null,"projectFolder":"p","videos":[5]})", "invalid type: null, expected a string"},
      {1, R"({"baseDir":null,"projectFolder":"p","audios":[5]})",
       "invalid type: integer `5`, expected struct SceneAudioDownloadItem"},
      {0, R"({"projectFolder":5,"images":[{"url":"u"}]})", "missing field `sceneId`"},
      {0, R"({"images":[],"projectFolder":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    const shell::CommandEntry& entry = entries[c.command];
    SCOPED_TRACE(std::string(entry.name) + " " + c.args);
    shell::AppHandle app;
    CommandPayload payload;
    // The record goes under the key args, which is the name that the reader's errors quote.
    payload.value = test_support::generic_node(Json{{"args", Json::parse(c.args)}});
    shell::Reply reply = shell::run_command(entry, app, payload);
    ASSERT_FALSE(reply);
    // A record that reads runs the save and fails at the blank base with the bare message. A
    // reader failure is prefixed with the argument name and the command name.
    const std::string expected =
        c.outcome == read ? read : "invalid args `args` for command `" + std::string(entry.name) + "`: " + c.outcome;
    EXPECT_EQ(reply.error().message, expected);
  }
}

// Through the command, a successful save answers its count as the text "2", not the helper's
// "saved 2". Both videos are named by their URL extensions.
TEST_F(SceneSaves, TheCommandAnswersTheCountAsANumber) {
  shell::AppHandle app;
  CommandPayload payload;
  payload.value = test_support::generic_node(
      Json{{"args",
            {{"baseDir", dir_.path.string()},
             {"projectFolder", "proj"},
             {"videos", Json::array({Json{{"sceneId", 1}, {"url", url("/img/v.mp4")}},
                                     Json{{"sceneId", 2}, {"url", url("/img/w.webm")}}})}}}});
  shell::Reply reply =
      shell::run_command(shell::command<&save_scene_videos_bulk>("save_scene_videos_bulk"), app, payload);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->text, "2");
  EXPECT_EQ(names_in(project()), (std::vector<std::string>{"scene_001.mp4", "scene_002.webm"}));
}

}  // namespace
}  // namespace corvane::acquire
