/*
 * Opens private per-user folders under the program's cache or work folder and creates new files in
 * them named from stamps that rise within the process. unique_stamp_ms and unique_stamp_ns read
 * the system clock and pass the reading through forward_stamp, which keeps one process-wide last
 * value per unit. create_stamped asks the caller for a name for each stamp and tries to create
 * that file, moving on to a fresh stamp whenever the name is taken, up to kStampTries times.
 */
#include "media/workspace.hpp"

#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/file_names.hpp"
#include "core/text.hpp"
#include "platform/private_files.hpp"
#include "platform/work_folders.hpp"

namespace corvane::media {
namespace {

// Tries before giving up on names that keep being taken.
constexpr int kStampTries = 100;

template <class Unit>
std::uint64_t now_in() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<Unit>(since_epoch).count();
  // A clock set before the epoch gives a negative count, which becomes 0.
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// The clock's reading, or one past the last stamp handed out when the clock has not moved on since.
std::uint64_t forward_stamp(std::atomic<std::uint64_t>& last, std::uint64_t now) {
  // With last at 1000: now 1005 gives 1005, now 1000 gives 1001, and now 990 (the clock stepped
  // back) also gives 1001. A failed exchange reloads `previous`, so threads racing here never get
  // the same stamp.
  std::uint64_t previous = last.load();
  std::uint64_t next;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

// The system's message for an existing file, used when every try hit a taken name.
std::string taken() { return std::make_error_code(std::errc::file_exists).message(); }

}  // namespace

std::uint64_t unique_stamp_ms() {
  // A separate counter for each unit, so millisecond and nanosecond stamps do not push each other
  // forward.
  static std::atomic<std::uint64_t> last{0};
  return forward_stamp(last, now_in<std::chrono::milliseconds>());
}

std::uint64_t unique_stamp_ns() {
  static std::atomic<std::uint64_t> last{0};
  return forward_stamp(last, now_in<std::chrono::nanoseconds>());
}

Result<Workspace> Workspace::cached(std::string_view name) {
  auto cache = platform::cache_folder();
  if (!cache) return std::move(cache).error();
  return open(*cache, name);
}

Result<Workspace> Workspace::working(std::string_view name) {
  auto work = platform::work_folder();
  if (!work) return std::move(work).error();
  return open(*work, name);
}

Result<Workspace> Workspace::open(const std::filesystem::path& parent, std::string_view name) {
  // The name is checked before it is joined to the parent path.
  if (!file_names::is_plain_file_name(name))
    return fail(fmt::format("invalid folder name: {}", text::debug_quote(name)));
  auto dir = parent / std::string(name);
  if (auto made = platform::make_own_private_dir(dir); !made) return std::move(made).error();
  return Workspace(std::move(dir));
}

Result<StampedFile> Workspace::create_stamped(const std::function<std::string(std::uint64_t stamp)>& name_for) const {
  for (int attempt = 0; attempt < kStampTries; ++attempt) {
    const std::uint64_t stamp = unique_stamp_ms();
    const std::string name = name_for(stamp);
    // A name that is not plain ends the loop at once; a new stamp would not fix it.
    if (!file_names::is_plain_file_name(name)) {
      return fail(fmt::format("invalid file name: {}", text::debug_quote(name)));
    }
    auto created = platform::StagedFile::create_in_place(dir_ / name, platform::FileAccess::user_only);
    if (!created) return std::move(created).error();
    // An empty result means the name was taken, so the loop moves on to the next stamp; a filled
    // one comes back with the stamp that went into its name.
    if (*created) return StampedFile{std::move(**created), stamp};
  }
  // All 100 tries found their names taken.
  return fail(taken());
}

}  // namespace corvane::media
