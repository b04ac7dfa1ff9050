#include "platform/staged_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "platform/staged_leftovers.hpp"
#include "support/files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::lstat(file.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(StagedFiles, ReplaceWholeWithTheModeAsked) {
  test_support::TempDir dir("corvane-staged");
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomic(dir.path / "secret", "old", FileAccess::user_only));
  ASSERT_TRUE(write_file_atomic(dir.path / "secret", "new", FileAccess::user_only));
  ASSERT_TRUE(write_file_atomic(dir.path / "image.png", "png", FileAccess::shared));
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir.path / "secret"), "new");
  EXPECT_EQ(mode_of(dir.path / "secret"), 0600u);
  EXPECT_EQ(mode_of(dir.path / "image.png"), 0644u);

  // A link planted under the name is replaced, and what it pointed at is left alone.
  std::ofstream(dir.path / "elsewhere") << "keep";
  fs::create_symlink(dir.path / "elsewhere", dir.path / "link");
  ASSERT_TRUE(write_file_atomic(dir.path / "link", "written", FileAccess::shared));
  EXPECT_FALSE(fs::is_symlink(dir.path / "link"));
  EXPECT_EQ(read_file(dir.path / "link"), "written");
  EXPECT_EQ(read_file(dir.path / "elsewhere"), "keep");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"elsewhere", "image.png", "link", "secret"}));
}

// The staged file bears the target's own name (a child may pick its format by the extension) in a private
// folder beside the target, whose name is short and of one form whatever the target is called: the
// longest name the file system takes can still be written. A child reaches the file through our open
// folder, not through a name in the target's folder.
TEST(StagedFiles, TheTargetsNameInAPrivateFolderBesideIt) {
  test_support::TempDir dir("corvane-staged");
  const std::string longest(255, 'n');
  ASSERT_TRUE(write_file_atomic(dir.path / longest, "whole", FileAccess::shared));
  EXPECT_EQ(read_file(dir.path / longest), "whole");

  const mode_t old_mask = ::umask(022);
  for (const std::string& target : {longest, std::string("clip_edit_export.mp4"), std::string(250, 'x') + ".wav"}) {
    SCOPED_TRACE(target);
    auto staged = StagedFile::create(dir.path / target, FileAccess::shared);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(staged->path().filename(), target);
    EXPECT_TRUE(staged->path().native().starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << staged->path();
    const auto beside = names_in(dir.path);
    ASSERT_EQ(beside.size(), 2u);
    const std::string& folder = beside[0] == longest ? beside[1] : beside[0];
    EXPECT_TRUE(is_private_folder_name(folder)) << folder;
    EXPECT_EQ(folder.size(), 25u) << folder;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path / folder)));
    EXPECT_EQ(mode_of(dir.path / folder), 0700u);
    // The path leads to the file in that folder.
    EXPECT_TRUE(fs::equivalent(staged->path(), dir.path / folder / target));
    EXPECT_EQ(mode_of(dir.path / folder / target), 0644u);
    staged->discard();
  }
  ::umask(old_mask);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{longest});
}

TEST(StagedFiles, FailuresLeaveTheTargetAndNoStagedFile) {
  test_support::TempDir dir("corvane-staged");
  auto missing = write_file_atomic(dir.path / "no-folder" / "a", "x", FileAccess::shared);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  fs::create_directory(dir.path / "folder");
  auto over_folder = write_file_atomic(dir.path / "folder", "x", FileAccess::shared);
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().message, "Is a directory");

  std::ofstream(dir.path / "kept") << "earlier";
  {
    auto unfinished = StagedFile::create(dir.path / "kept", FileAccess::shared);
    ASSERT_TRUE(unfinished);
    ASSERT_TRUE(unfinished->write("half"));
    EXPECT_TRUE(fs::exists(unfinished->path()));
  }  // never published
  EXPECT_EQ(read_file(dir.path / "kept"), "earlier");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"folder", "kept"}));

  // A child given the staged path may leave anything there: only a regular file is put in place.
  auto swapped = StagedFile::create(dir.path / "kept", FileAccess::shared);
  ASSERT_TRUE(swapped);
  fs::remove(swapped->path());
  fs::create_symlink(dir.path / "folder", swapped->path());
  EXPECT_FALSE(swapped->size());
  EXPECT_FALSE(swapped->publish());
  EXPECT_EQ(read_file(dir.path / "kept"), "earlier");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"folder", "kept"}));
}

// Written by a child through the staged path, then put in place, several at a time with one flush.
TEST(StagedFiles, ChildStyleWritesAndBatches) {
  test_support::TempDir dir("corvane-staged");
  std::vector<StagedFile> batch;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    auto staged = StagedFile::create(dir.path / name, FileAccess::shared);
    ASSERT_TRUE(staged);
    std::ofstream(staged->path(), std::ios::trunc) << "by name " << name;
    EXPECT_EQ(staged->size().value_or(0), 8u + std::string(name).size());
    batch.push_back(std::move(*staged));
  }
  ASSERT_TRUE(batch[1].reset());
  EXPECT_EQ(batch[1].size().value_or(99), 0u);
  ASSERT_TRUE(flush_together(batch));
  for (StagedFile& file : batch) ASSERT_TRUE(file.publish(Flush::batch));
  flush_folder(dir.path);
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  EXPECT_EQ(read_file(dir.path / "a.mp4"), "by name a.mp4");
  EXPECT_EQ(read_file(dir.path / "b.mp4"), "");
}

TEST(StagedFiles, WrittenInPlaceIsReservedAndRemovedUnlessPublished) {
  test_support::TempDir dir("corvane-staged");
  std::ofstream(dir.path / "taken.mp4") << "theirs";
  fs::create_symlink(dir.path / "victim", dir.path / "planted.mp4");
  for (const char* name : {"taken.mp4", "planted.mp4"}) {
    auto taken = StagedFile::create_in_place(dir.path / name, FileAccess::user_only);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_FALSE(*taken) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path / "victim"));

  const std::vector<std::string> before = names_in(dir.path);
  {
    auto failed = StagedFile::create_in_place(dir.path / "failed.mp4", FileAccess::user_only);
    ASSERT_TRUE(failed && *failed);
    EXPECT_EQ((*failed)->path(), dir.path / "failed.mp4");
    EXPECT_EQ(mode_of(dir.path / "failed.mp4"), 0600u);
    EXPECT_EQ(names_in(dir.path).size(), before.size() + 2) << "the file and its lock";
  }
  EXPECT_EQ(names_in(dir.path), before);

  auto kept = StagedFile::create_in_place(dir.path / "kept.mp4", FileAccess::user_only);
  ASSERT_TRUE(kept && *kept);
  std::ofstream((*kept)->path()) << "preview";
  ASSERT_TRUE((*kept)->publish());
  EXPECT_EQ(read_file(dir.path / "kept.mp4"), "preview");
  EXPECT_EQ(names_in(dir.path).size(), before.size() + 1);
}

// Another user who may write in the target's folder (a shared project folder) swaps names there after the
// staged file was made: a child writing through path() and the publishing still reach only our file and
// the folder as it was opened, and no file outside is changed.
TEST(StagedFiles, NamesSwappedInTheTargetsFolderSteerNothing) {
  struct Case {
    const char* what;
    // Swaps names in `work` (the target's folder) given our private folder's name.
    std::function<void(const fs::path& work, const std::string& box, const fs::path& victim)> swap;
    const char* published_in;  // the folder (under the test's) that holds the target afterwards
  };
  const std::string name = "export.mp4";
  const Case cases[] = {
      {"private folder moved away, a folder with a link put in its place",
       [&](const fs::path& work, const std::string& box, const fs::path& victim) {
         fs::rename(work / box, work / "moved");
         fs::create_directory(work / box);
         fs::create_symlink(victim, work / box / name);
       },
       "work"},
      {"private folder moved away, a link to a folder put in its place",
       [&](const fs::path& work, const std::string& box, const fs::path& victim) {
         fs::rename(work / box, work / "moved");
         fs::create_directory(work / "theirs");
         fs::create_symlink(victim, work / "theirs" / name);
         fs::create_directory_symlink(work / "theirs", work / box);
       },
       "work"},
      {"a link planted under the target's name",
       [&](const fs::path& work, const std::string&, const fs::path& victim) {
         fs::create_symlink(victim, work / name);
       },
       "work"},
      {"the target's folder itself moved away and replaced",
       [&](const fs::path& work, const std::string&, const fs::path& victim) {
         fs::rename(work, work.parent_path() / "work-moved");
         fs::create_directory(work);
         fs::create_symlink(victim, work / name);
       },
       "work-moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir("corvane-staged");
    const fs::path work = dir.path / "work";
    fs::create_directory(work);
    const fs::path victim = dir.path / "victim.txt";
    std::ofstream(victim) << "precious";
    auto staged = StagedFile::create(work / name, FileAccess::shared);
    ASSERT_TRUE(staged) << staged.error().message;
    const auto made = names_in(work);
    ASSERT_EQ(made.size(), 1u);
    c.swap(work, made[0], victim);

    std::ofstream(staged->path(), std::ios::trunc) << "rendered";  // as a child given the path
    ASSERT_TRUE(staged->publish());
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(dir.path / c.published_in / name), "rendered");
    EXPECT_FALSE(fs::is_symlink(dir.path / c.published_in / name));
    // Our own private folder is gone or, where it was moved, empty.
    if (fs::exists(work / "moved")) {
      EXPECT_TRUE(fs::is_empty(work / "moved"));
    }
  }
}

// Start-up can only tell the program's private folders from look-alikes by their records: a folder's
// staged files share one private folder, reported with its identity before its first file is made in it
// and again once it is gone; a write the hook makes itself is not reported.
struct Report {
  fs::path folder;
  FolderIdentity box;
  PrivateFolderEvent event;
  std::size_t inside;  // entries in the private folder as reported
};
std::vector<Report> reports;
fs::path report_list_folder;
void record_report(const fs::path& folder, const FolderIdentity& box, PrivateFolderEvent event) noexcept {
  std::error_code ec;
  reports.push_back({folder, box, event, static_cast<std::size_t>(std::distance(
                                             fs::directory_iterator(folder / box.name, ec), fs::directory_iterator()))});
  (void)write_file_atomic(report_list_folder / "list", folder.native(), FileAccess::user_only);
}

TEST(StagedFiles, OnePrivateFolderPerFolderReportedBeforeUseAndWhenGone) {
  test_support::TempDir dir("corvane-staged");
  const fs::path a = dir.path / "a", b = dir.path / "b";
  for (const fs::path& folder : {a, b, dir.path / "list"}) fs::create_directory(folder);
  report_list_folder = dir.path / "list";
  reports.clear();
  set_staging_folder_hook(record_report);
  {
    auto one = StagedFile::create(a / "one", FileAccess::shared);
    auto two = StagedFile::create(a / "two", FileAccess::shared);
    auto one_again = StagedFile::create(a / "one", FileAccess::shared);  // the name is taken in the box
    ASSERT_TRUE(one && two && one_again);
    const auto beside = names_in(a);
    ASSERT_EQ(beside.size(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].folder, a);
    EXPECT_EQ(reports[0].event, PrivateFolderEvent::made);
    EXPECT_EQ(reports[0].box.name, beside[0]);
    EXPECT_EQ(reports[0].inside, 0u);
    struct stat st {};
    ASSERT_EQ(::lstat((a / beside[0]).c_str(), &st), 0);
    EXPECT_EQ(reports[0].box.device, st.st_dev);
    EXPECT_EQ(reports[0].box.inode, st.st_ino);

    std::ofstream(one->path()) << "1";
    std::ofstream(one_again->path()) << "1 again";
    EXPECT_NE(one->path(), one_again->path());
    ASSERT_TRUE(one->publish());
    EXPECT_EQ(reports.size(), 1u) << "the box stays while a file is in it";
    ASSERT_TRUE(one_again->publish());
    two->discard();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].event, PrivateFolderEvent::removed);
    EXPECT_EQ(reports[1].box, reports[0].box);
  }
  EXPECT_EQ(names_in(a), std::vector<std::string>{"one"});
  EXPECT_EQ(read_file(a / "one"), "1 again");

  ASSERT_TRUE(write_file_atomic(b / "three", "3", FileAccess::shared));
  auto in_place = StagedFile::create_in_place(b / "four", FileAccess::shared);
  ASSERT_TRUE(in_place && *in_place);
  set_staging_folder_hook(nullptr);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2].folder, b);
  EXPECT_EQ(reports[3].event, PrivateFolderEvent::removed);
  EXPECT_EQ(read_file(dir.path / "list" / "list"), b.native());
}

// Writers into new folders at once: each folder's private folder is made and reported once, and no
// writer gets its staged file (to hand a child) before that report has returned.
std::mutex concurrent_mutex;
std::map<fs::path, int> concurrent_reports;
void record_slowly(const fs::path& folder, const FolderIdentity&, PrivateFolderEvent event) noexcept {
  if (event != PrivateFolderEvent::made) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard guard(concurrent_mutex);
  ++concurrent_reports[folder];
}

TEST(StagedFilesConcurrency, EachFolderIsOnRecordBeforeAnyWriterInItGoesOn) {
  test_support::TempDir dir("corvane-staged");
  const std::vector<fs::path> folders{dir.path / "a", dir.path / "b"};
  for (const fs::path& folder : folders) fs::create_directory(folder);
  set_staging_folder_hook(record_slowly);
  std::atomic<int> early{0};
  std::vector<std::optional<StagedFile>> kept(8);
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      const fs::path& folder = folders[i % 2];
      auto staged = StagedFile::create(folder / ("f" + std::to_string(i)), FileAccess::shared);
      ASSERT_TRUE(staged) << staged.error().message;
      {
        std::lock_guard guard(concurrent_mutex);
        if (concurrent_reports[folder] != 1) ++early;
      }
      kept[i].emplace(std::move(*staged));
    });
  }
  for (auto& writer : writers) writer.join();
  set_staging_folder_hook(nullptr);
  EXPECT_EQ(early.load(), 0);
  EXPECT_EQ(concurrent_reports, (std::map<fs::path, int>{{folders[0], 1}, {folders[1], 1}}));
  for (const fs::path& folder : folders) EXPECT_EQ(names_in(folder).size(), 1u) << folder;
}

// A stream whose reads fail part-way.
class BrokenSource : public std::streambuf {
 protected:
  int_type underflow() override {
    if (given_) throw std::ios_base::failure("read error");
    given_ = true;
    setg(data_, data_, data_ + 4);
    return traits_type::to_int_type(data_[0]);
  }

 private:
  char data_[4] = {'h', 'a', 'l', 'f'};
  bool given_ = false;
};

TEST(StagedFiles, CopiesAreWholeOrNothing) {
  test_support::TempDir dir("corvane-staged");
  std::istringstream whole(std::string(300 * 1024, 'c'));
  auto copied = copy_file_atomic(whole, dir.path / "copy", FileAccess::shared);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, 300u * 1024);
  EXPECT_EQ(fs::file_size(dir.path / "copy"), 300u * 1024);

  BrokenSource broken;
  std::istream source(&broken);
  auto failed = copy_file_atomic(source, dir.path / "copy", FileAccess::shared);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, CopyFailure::Step::read);
  std::istringstream again("x");
  auto nowhere = copy_file_atomic(again, dir.path / "missing" / "copy", FileAccess::shared);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().step, CopyFailure::Step::write);
  EXPECT_EQ(fs::file_size(dir.path / "copy"), 300u * 1024);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"copy"});
}

// A bounded copy reads at most one byte past its bound, wherever the bound falls against the chunks: the
// count says whether the source was larger.
TEST(StagedFiles, BoundedCopiesStopOneBytePastTheBound) {
  test_support::TempDir dir("corvane-staged");
  const std::uint64_t chunk = 64 * 1024;
  struct Case {
    std::uint64_t size, most, copied;
  } cases[] = {
      {10, 10, 10},
      {11, 10, 11},
      {3 * chunk, chunk, chunk + 1},
      {chunk, chunk - 1, chunk},
      {0, 0, 0},
      {5, 0, 1},
      {2 * chunk + 7, 2 * chunk + 7, 2 * chunk + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, at most " << c.most);
    std::istringstream source(std::string(c.size, 'b'));
    auto out = StagedFile::create(dir.path / "bounded", FileAccess::shared);
    ASSERT_TRUE(out) << out.error().message;
    auto copied = copy_into(*out, source, c.most);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(*copied, c.copied);
    auto written = out->size();
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, c.copied);
    // What is left of a larger source was never read.
    if (c.copied < c.size) {
      EXPECT_EQ(static_cast<std::uint64_t>(source.tellg()), c.copied);
    }
    out->discard();
  }
}

// At exit every staged file not yet published goes, and none can be made or published afterwards. Run
// in a child process: the refusal lasts for the rest of the process.
TEST(StagedFiles, ExitRemovesEveryUnpublishedFile) {
  test_support::TempDir dir("corvane-staged");
  std::ofstream(dir.path / "export.mp4") << "earlier";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto export_file = StagedFile::create(dir.path / "export.mp4", FileAccess::shared);
    auto preview = StagedFile::create_in_place(dir.path / "preview.mp4", FileAccess::shared);
    if (!export_file || !preview || !*preview) ::_exit(2);
    std::ofstream(export_file->path()) << "half";
    remove_unpublished_staged_files();
    const bool refused = !export_file->publish() && !StagedFile::create(dir.path / "x", FileAccess::shared) &&
                         !write_file_atomic(dir.path / "y", "y", FileAccess::shared);
    ::_exit(refused ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"export.mp4"});
  EXPECT_EQ(read_file(dir.path / "export.mp4"), "earlier");
}

}  // namespace
}  // namespace corvane::platform
