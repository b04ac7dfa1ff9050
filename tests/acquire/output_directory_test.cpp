/*
 * Checks select_output_directory against a Dialogs implementation that records every request and
 * answers through a replaceable function. The fixture points HOME, XDG_CONFIG_HOME and USERPROFILE
 * at a fresh temporary folder and restores them afterwards, so the test decides whether a
 * Downloads folder exists. The cases cover how the title is trimmed or defaulted, when a start
 * folder is given, and how a chosen path or a thrown failure comes back.
 */
#include "acquire/output_directory.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/runtime.hpp"
#include "platform/dialogs.hpp"

namespace corvane::acquire {
namespace {

using platform::DialogKind;
using platform::DialogRequest;
using Answer = Result<std::optional<std::filesystem::path>>;

class RecordingDialogs final : public platform::Dialogs {
 public:
  // By default the answer is an empty optional, as when the dialog is cancelled, and
  // select_output_directory passes that on as no path.
  std::function<Answer()> answer = [] { return Answer(std::optional<std::filesystem::path>()); };
  std::vector<DialogRequest> requests;

  // The request is recorded before answer runs, so it is kept even when answer throws. The mutex
  // serializes calls made from more than one thread.
  Answer show(const DialogRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    return answer();
  }

 private:
  std::mutex mutex_;
};

// A profile folder of our own, so the start folder does not depend on the machine's user.
class OutputDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-output-dir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    profile_ = pattern;
    // Each variable's value, or its absence, is saved so that TearDown can unset a variable that
    // was not set instead of leaving it empty.
    for (const char* name : {"USERPROFILE", "HOME", "XDG_CONFIG_HOME"}) {
      if (const char* value = getenv(name))
        saved_.emplace_back(name, value);
      else
        saved_.emplace_back(name, std::nullopt);
    }
    setenv("HOME", profile_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile_ / "config").c_str(), 1);
    setenv("USERPROFILE", profile_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::filesystem::remove_all(profile_);
  }

  std::filesystem::path profile_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  RecordingDialogs dialogs_;
};

TEST_F(OutputDirectory, TitleIsTrimmedOrTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::string shown;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "렌더링된 비디오 저장 위치 선택"},
      {"empty", "", "렌더링된 비디오 저장 위치 선택"},
      {"spaces", "   ", "렌더링된 비디오 저장 위치 선택"},
      {"unicode blanks", "\t\u3000\u00a0\n", "렌더링된 비디오 저장 위치 선택"},
      {"blanks around words", "  내 출력 폴더 \u3000", "내 출력 폴더"},
      {"inner blanks kept", "a  b", "a  b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the one-request check counts only this call.
    dialogs_.requests.clear();
    auto answer = select_output_directory(dialogs_, {c.title});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
    ASSERT_EQ(dialogs_.requests.size(), 1u);
    EXPECT_EQ(dialogs_.requests[0].kind, DialogKind::folder);
    EXPECT_EQ(dialogs_.requests[0].title, c.shown);
    EXPECT_TRUE(dialogs_.requests[0].filters.empty());
  }
}

TEST_F(OutputDirectory, StartsInDownloadsOnlyWhenItExists) {
  (void)select_output_directory(dialogs_, {std::nullopt});
  // Made between the two calls, so only the second request can name it as its start folder.
  std::filesystem::create_directory(profile_ / "Downloads");
  (void)select_output_directory(dialogs_, {std::nullopt});

  ASSERT_EQ(dialogs_.requests.size(), 2u);
  EXPECT_EQ(dialogs_.requests[0].start_folder, std::nullopt);
  EXPECT_EQ(dialogs_.requests[1].start_folder, std::optional<std::filesystem::path>(profile_ / "Downloads"));
}

TEST_F(OutputDirectory, AnswersThePathAsGivenOrTheRejection) {
  dialogs_.answer = [] { return Answer(std::optional<std::filesystem::path>("/srv/out put/")); };
  auto chosen = select_output_directory(dialogs_, {"t"});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::optional<std::string>("/srv/out put/"));

  // The thrown exception becomes an error whose text is the prefix followed by
  // runtime::describe_failure of an equal exception.
  dialogs_.answer = []() -> Answer { throw std::runtime_error("dialog broke"); };
  auto failed = select_output_directory(dialogs_, {"t"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().message,
      "폴더 선택 실패: " + runtime::describe_failure(std::make_exception_ptr(std::runtime_error("dialog broke"))));
}

}  // namespace
}  // namespace corvane::acquire
