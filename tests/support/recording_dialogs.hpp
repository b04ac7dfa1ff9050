// A dialog backend that records every request and answers as the test scripted, and the check every
// picker command must pass: the dialog made for its purpose, then the path, null or its rejection.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "platform/dialogs.hpp"
#include "support/log_capture.hpp"

namespace corvane::test_support {

class RecordingDialogs final : public platform::Dialogs {
 public:
  using Answer = Result<std::optional<std::filesystem::path>>;
  std::function<Answer(const platform::DialogRequest&)> answer;

  Answer show(const platform::DialogRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return answer ? answer(request) : std::optional<std::filesystem::path>();
  }
  std::vector<platform::DialogRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::DialogRequest> requests_;
};

inline platform::DialogRequest open_file_request(std::string title, std::vector<platform::DialogFilter> filters) {
  platform::DialogRequest r;
  r.kind = platform::DialogKind::open_file;
  r.title = std::move(title);
  r.filters = std::move(filters);
  return r;
}

struct PickerCommand {
  const char* command;
  Result<std::optional<std::string>> (*run)(platform::Dialogs&);
  platform::DialogRequest request;  // the dialog shown every time
  const char* rejection;            // "{}" for the failed job's text
};

// A chosen file answers its path in display form; a cancel and a dialog that cannot be shown answer
// null; a dialog job that breaks rejects the call with the command's own text.
inline void expect_picker_command(const PickerCommand& picker) {
  SCOPED_TRACE(picker.command);
  using Answer = RecordingDialogs::Answer;
  RecordingDialogs dialogs;

  dialogs.answer = [](const platform::DialogRequest&) { return Answer(std::filesystem::path("/tmp/A \xff.MP4")); };
  auto chosen = picker.run(dialogs);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::optional<std::string>("/tmp/A \uFFFD.MP4"));

  dialogs.answer = [](const platform::DialogRequest&) { return Answer(std::optional<std::filesystem::path>()); };
  auto cancelled = picker.run(dialogs);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, std::nullopt);

  {
    LogCapture quiet;
    dialogs.answer = [](const platform::DialogRequest&) -> Answer { return fail("no display"); };
    auto unshown = picker.run(dialogs);
    ASSERT_TRUE(unshown.has_value());
    EXPECT_EQ(*unshown, std::nullopt);
  }

  dialogs.answer = [](const platform::DialogRequest&) -> Answer { throw std::runtime_error("dialog broke"); };
  auto failed = picker.run(dialogs);
  ASSERT_FALSE(failed.has_value());
  const auto job_text = runtime::describe_failure(std::make_exception_ptr(std::runtime_error("dialog broke")));
  EXPECT_EQ(failed.error().message, fmt::format(fmt::runtime(picker.rejection), job_text));

  const auto requests = dialogs.requests();
  EXPECT_EQ(requests.size(), 4u);
  for (const auto& request : requests) EXPECT_EQ(request, picker.request);
}

}  // namespace corvane::test_support
