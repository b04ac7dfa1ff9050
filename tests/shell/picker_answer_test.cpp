// What a picker command answers the page, over a dialog backend that records its requests.
#include "shell/picker_answer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dialogs.hpp"
#include "support/recording_dialogs.hpp"

namespace corvane::shell {
namespace {

using platform::DialogKind;
using platform::DialogRequest;
using platform::Dialogs;
using test_support::RecordingDialogs;
using Answer = RecordingDialogs::Answer;

// A picker command as the features write theirs.
Result<std::optional<std::string>> select_any_folder(Dialogs& dialogs) {
  return picked_for_page([&dialogs] { return platform::pick_folder(dialogs, "제목", std::nullopt); },
                         "폴더 선택 실패: {}");
}

TEST(PickerCommands, AnswerThePathNullOrTheirRejection) {
  DialogRequest folder;
  folder.kind = DialogKind::folder;
  folder.title = "제목";
  test_support::expect_picker_command({"a folder picker", select_any_folder, folder, "폴더 선택 실패: {}"});
}

// Two calls made together must both be inside the backend at once (no lock, no queue), and each must
// get its own answer back.
TEST(PickerCommands, TwoCallsAtOnceOpenTwoDialogs) {
  std::mutex mutex;
  std::condition_variable arrived;
  int open = 0;
  RecordingDialogs dialogs;
  dialogs.answer = [&](const DialogRequest&) -> Answer {
    std::unique_lock lock(mutex);
    int mine = ++open;
    arrived.notify_all();
    if (!arrived.wait_for(lock, std::chrono::seconds(60), [&] { return open == 2; })) {
      return std::optional<std::filesystem::path>();
    }
    return std::optional<std::filesystem::path>(fmt::format("/tmp/answer-{}.mp4", mine));
  };
  Dialogs& app = dialogs;

  Result<std::optional<std::string>> first = Error{}, second = Error{};
  std::thread a([&] { first = select_any_folder(app); });
  std::thread b([&] { second = select_any_folder(app); });
  a.join();
  b.join();

  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(first->has_value() && second->has_value()) << "the second call did not open while the first was open";
  EXPECT_NE(**first, **second);
  EXPECT_EQ(dialogs.requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::shell
