#include "acquire/scene_saves.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "acquire/scene_names.hpp"
#include "config/own_folders.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "net/http_client.hpp"
#include "platform/regular_files.hpp"
#include "platform/staged_files.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::acquire {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Corvane/1.0)";
constexpr std::string_view kNulInPath = "the path contains a NUL character";
// A run of saved files ends at this many files or bytes; at most two runs are held at once (each file holds
// a descriptor until it is put in place).
constexpr std::size_t kRunFiles = 64;
constexpr std::uint64_t kRunBytes = 32ull << 20;

// What one kind of scene medium says when an item fails (the scene number in the first slot), and when
// nothing was saved.
struct Kind {
  net::DownloadFailureTexts download;
  std::string_view none_saved;
  bool local_files = false;  // a URL that is not http(s) names a local file; otherwise the item is skipped
};

constexpr Kind kImages{
    {"씬 {} 이미지 요청 실패: {}", "씬 {} 이미지 다운로드 실패 (HTTP {})", "씬 {} 응답 읽기 실패: {}",
     "씬 {} 응답 읽기 실패: {}", "씬 {} 파일 저장 실패: {}", "씬 {} 파일 저장 실패: {}"},
    "저장할 이미지가 없습니다.",
    true};
constexpr Kind kAudios{
    {"씬 {} 오디오 요청 실패: {}", "씬 {} 오디오 다운로드 실패 (HTTP {})", "씬 {} 오디오 수신 실패: {}",
     "씬 {} 오디오 수신 실패: {}", "씬 {} 파일 생성 실패: {}", "씬 {} 파일 쓰기 실패: {}"},
    "저장할 오디오가 없습니다.",
    false};
constexpr Kind kVideos{{"씬 {} 영상 요청 실패: {}", "씬 {} 영상 다운로드 실패 (HTTP {})", "씬 {} 영상 수신 실패: {}",
                        "씬 {} 영상 수신 실패: {}", "씬 {} 파일 생성 실패: {}", "씬 {} 파일 쓰기 실패: {}"},
                       "저장할 영상이 없습니다.",
                       false};

Error item_failure(std::string_view text, std::int32_t scene, std::string_view detail) {
  return fail(fmt::format(fmt::runtime(text), scene, detail));
}

struct Project {
  platform::HeldFolder folder;
  net::HttpClient client;
};

Result<Project> open_project(std::string_view base_dir, std::string_view project_folder,
                             std::chrono::milliseconds timeout) {
  const std::string_view base = text::trim(base_dir);
  if (base.empty()) return fail("저장 경로가 비어 있습니다.");
  const std::string name = project_folder_name(project_folder);
  if (name.find("..") != std::string::npos) return fail("프로젝트 이름에 사용할 수 없는 문자가 포함되어 있습니다.");
  // The system would read the path only up to the NUL and make another folder.
  if (base.find('\0') != std::string_view::npos) return fail(fmt::format("폴더를 만들 수 없습니다: {}", kNulInPath));
  auto folder = platform::walk_to_folder(fs::path(std::string(base)) / name, platform::MissingFolders::create);
  if (!folder) return fail(fmt::format("폴더를 만들 수 없습니다: {}", folder.error().message));

  net::HttpOptions options;
  options.user_agent = std::string(kUserAgent);
  options.total_timeout = timeout;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail(fmt::format("HTTP 클라이언트 초기화 실패: {}", client.error().message));
  return Project{std::move(*folder), std::move(*client)};
}

Result<platform::StagedFile> download(net::HttpClient& client, std::string_view url, const platform::HeldFolder& folder,
                                      const fs::path& name, const Kind& kind, std::int32_t scene) {
  // An empty 2xx body is saved as an empty scene file, like any other body.
  auto got = client.download_staged(url, folder, name, /*keep_empty=*/true);
  if (!got) return net::download_error(kind.download, got.error(), scene);
  return std::move(got->file);
}

// A local image copied in chunks: the source must be a regular file, so a FIFO or a device can neither
// hang the call nor fill the memory, and the source may be the target itself. None of the program's own
// files is copied out (where the page could then read it).
Result<platform::StagedFile> copy_local_image(std::string_view url, const platform::HeldFolder& folder,
                                              const fs::path& name, std::int32_t scene) {
  std::string source(url);
  auto read_failure = [&](std::string_view why) {
    return fail(fmt::format("씬 {} 로컬 이미지 읽기 실패: {} ({})", scene, why, source));
  };
  if (url::is_file_url(url)) {
    auto path = url::file_url_to_path(url);
    if (!path) return read_failure(path.error().message);
    source = std::move(*path);
  }
  if (source.find('\0') != std::string::npos) return read_failure(kNulInPath);
  auto opened = config::open_page_file(source);
  if (!opened) return read_failure(opened.error().message);

  auto out = platform::StagedFile::create(folder, name, platform::FileAccess::shared);
  if (!out) return item_failure(kImages.download.file_create, scene, out.error().message);
  auto copied = platform::copy_into(*out, *opened->stream);
  if (!copied) {
    if (copied.error().step == platform::CopyFailure::Step::read) return read_failure(copied.error().message);
    return item_failure(kImages.download.file_write, scene, copied.error().message);
  }
  return std::move(*out);
}

// Items saved to their staged files and not yet in place, in runs. A full run is flushed to the disk at
// once (one flush of the file system for many files) and its files are then put in place one by one in
// list order, on a thread of its own while the next run is fetched: a power cut leaves no partial scene
// file, and the flushes cost little more than the fetching. Runs are put in place one after another.
class Pending {
 public:
  Pending(const platform::HeldFolder& folder, const Kind& kind) : folder_(folder), kind_(kind) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { (void)wait(); }  // a run in flight is put in place (or not) before the call answers

  // Takes a saved item. The text of an earlier item's failure to be put in place, if there was one.
  Status add(platform::StagedFile file, std::int32_t scene) {
    run_bytes_ += file.size().value_or(0);
    // The disk takes the file while the next ones arrive.
    file.begin_flush();
    run_.files.push_back(std::move(file));
    run_.scenes.push_back(scene);
    if (run_.files.size() < kRunFiles && run_bytes_ < kRunBytes) return {};
    if (auto earlier = wait(); !earlier) return earlier;
    start(std::exchange(run_, Run{}));
    run_bytes_ = 0;
    return {};
  }

  // Puts everything taken in place; how many files were, or the first failure's text (the files after a
  // failed one are removed).
  Result<std::uint32_t> finish() {
    if (auto earlier = wait(); !earlier) return std::move(earlier).error();
    auto last = settle(std::exchange(run_, Run{}));
    if (!last) return std::move(last).error();
    return placed_ + *last;
  }

 private:
  struct Run {
    std::vector<platform::StagedFile> files;
    std::vector<std::int32_t> scenes;
  };

  Result<std::uint32_t> settle(Run run) const {
    std::uint32_t placed = 0;
    Status done;
    if (auto flushed = platform::flush_together(run.files); !flushed) {
      done = item_failure(kind_.download.file_write, run.scenes.front(), flushed.error().message);
    }
    for (std::size_t i = 0; done && i < run.files.size(); ++i) {
      if (auto published = run.files[i].publish(platform::Flush::batch); !published) {
        done = item_failure(kind_.download.file_write, run.scenes[i], published.error().message);
      } else {
        ++placed;
      }
    }
    if (placed > 0) platform::flush_folder(folder_);
    if (!done) return std::move(done).error();
    return placed;
  }

  void start(Run run) {
    auto shared = std::make_shared<Run>(std::move(run));
    try {
      in_flight_ = std::async(std::launch::async, [this, shared] { return settle(std::move(*shared)); });
    } catch (const std::system_error&) {
      // No thread to spare: the run is put in place here.
      std::promise<Result<std::uint32_t>> now;
      now.set_value(settle(std::move(*shared)));
      in_flight_ = now.get_future();
    }
  }

  // The run in flight put in place.
  Status wait() {
    if (!in_flight_.valid()) return {};
    auto placed = in_flight_.get();
    if (!placed) return std::move(placed).error();
    placed_ += *placed;
    return {};
  }

  const platform::HeldFolder& folder_;
  const Kind& kind_;
  Run run_;
  std::uint64_t run_bytes_ = 0;
  std::future<Result<std::uint32_t>> in_flight_;
  std::uint32_t placed_ = 0;
};

// `file_name(item, url)` gives an item's scene file name from its trimmed URL.
template <class Item, class FileName>
Result<std::uint32_t> save_items(std::string_view base_dir, std::string_view project_folder,
                                 const std::vector<Item>& items, const Kind& kind, std::chrono::milliseconds timeout,
                                 FileName file_name) {
  auto project = open_project(base_dir, project_folder, timeout);
  if (!project) return std::move(project).error();
  Pending pending(project->folder, kind);
  for (const Item& item : items) {
    const std::string_view url = text::trim(item.url);
    // The scheme is compared exactly: "HTTP://…" is not fetched.
    const bool web = corvane::url::is_web_url(url);
    if (!web && !kind.local_files) continue;
    const std::int32_t scene = scene_number(item.scene_id);
    const fs::path name = file_name(item, url);
    auto done = web ? download(project->client, url, project->folder, name, kind, scene)
                    : copy_local_image(url, project->folder, name, scene);
    if (!done) {
      // The items before the failed one are kept, unless one of them failed first.
      auto placed = pending.finish();
      if (!placed) return std::move(placed).error();
      return std::move(done).error();
    }
    if (auto earlier = pending.add(std::move(*done), scene); !earlier) return std::move(earlier).error();
  }
  auto saved = pending.finish();
  if (!saved) return saved;
  if (*saved == 0) return fail(std::string(kind.none_saved));
  return saved;
}

}  // namespace

Result<std::uint32_t> save_scene_images(const SaveSceneImagesArgs& args, std::chrono::milliseconds timeout) {
  return save_items(args.base_dir, args.project_folder, args.images, kImages, timeout,
                    [](const SceneImageDownloadItem& item, std::string_view url) {
                      return scene_file_name(scene_number(item.scene_id), image_extension_from_url(url));
                    });
}

Result<std::uint32_t> save_scene_audios(const SaveSceneAudiosArgs& args, std::chrono::milliseconds timeout) {
  return save_items(args.base_dir, args.project_folder, args.audios, kAudios, timeout,
                    [](const SceneAudioDownloadItem& item, std::string_view url) {
                      return scene_audio_file_name(scene_number(item.scene_id), file_number(item.file_index),
                                                   audio_extension_from_url(url));
                    });
}

Result<std::uint32_t> save_scene_videos(const SaveSceneVideosArgs& args, std::chrono::milliseconds timeout) {
  return save_items(args.base_dir, args.project_folder, args.videos, kVideos, timeout,
                    [](const SceneVideoDownloadItem& item, std::string_view url) {
                      return scene_file_name(scene_number(item.scene_id), video_extension_from_url(url));
                    });
}

Result<std::uint32_t> save_scene_images_bulk(const SaveSceneImagesArgs& args) {
  return save_scene_images(args, kImageSaveTimeout);
}

Result<std::uint32_t> save_scene_audios_bulk(const SaveSceneAudiosArgs& args) {
  return save_scene_audios(args, kAudioSaveTimeout);
}

Result<std::uint32_t> save_scene_videos_bulk(const SaveSceneVideosArgs& args) {
  return save_scene_videos(args, kVideoSaveTimeout);
}

}  // namespace corvane::acquire
