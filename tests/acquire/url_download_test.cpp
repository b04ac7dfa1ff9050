// The download through the save dialog, with a scripted dialog and the loopback test server.
#include "acquire/url_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquire/loopback_test.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "shell/dispatch.hpp"
#include "support/files.hpp"
#include "support/generic_node.hpp"

namespace corvane::acquire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DialogKind;
using platform::DialogRequest;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using Answer = Result<std::optional<fs::path>>;

// Stands in for platform::Dialogs. Each show() records the request, then answers with whatever
// `answer` returns, all under mutex_. The tests read `requests` only after the download has
// returned. A test swaps in a new answer through choose() or by assigning `answer` directly.
class ScriptedDialogs final : public platform::Dialogs {
 public:
  // The default answer is an empty optional: no path was chosen, which the download treats as a
  // cancel (Ok holding nullopt, and no fetch).
  std::function<Answer()> answer = [] { return Answer(std::optional<fs::path>()); };
  std::vector<DialogRequest> requests;

  // The request is recorded before answer() runs, so a dialog whose answer throws still counts as
  // shown.
  Answer show(const DialogRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    return answer();
  }
  // Every later show() answers with `path`. The lambda captures its own copy, so the argument need
  // not outlive this call.
  void choose(const fs::path& path) {
    answer = [path] { return Answer(std::optional<fs::path>(path)); };
  }

 private:
  std::mutex mutex_;
};

// Writes in binary mode and replaces any earlier file. The stream is a temporary, so the file is
// closed before the next statement reads or downloads it.
void write_file(const fs::path& file, std::string_view content) { std::ofstream(file, std::ios::binary) << content; }

// url(path) turns a loopback server path into a full address, and requested_paths() lists what the
// server was asked for. The tests use the second to prove a cancel or a dialog failure fetched
// nothing.
class UrlDownload : public LoopbackTest {
 protected:
  // The build's default address is never used here: the default points at the loopback server.
  Result<std::optional<std::string>> download(const DownloadUrlArgs& args, std::chrono::milliseconds timeout = 20s) {
    // The default address is the server's /img/corvane-extension.zip, so args without a url
    // download that path. The timeout defaults to 20 s unless a case lowers it.
    return download_url_with_dialog(dialogs_, args, {url("/img/corvane-extension.zip"), timeout});
  }

  // A folder of this fixture's own. The success test counts its entries to show no staged file is
  // left beside the chosen one.
  TempDir dir_{"corvane-url-download"};
  ScriptedDialogs dialogs_;
};

// Blank texts, including the ideographic space U+3000, fall back to the default title and name.
// Given texts are trimmed. A name is cut to its last path component, and "dir/" has none, so no
// default name is proposed at all.
TEST_F(UrlDownload, TheDialogComesFirstWithItsDefaultsAndACancelFetchesNothing) {
  struct Case {
    DownloadUrlArgs args;
    std::string title;
    std::optional<std::string> name;
  } cases[] = {
      {{}, "Corvane Flow 확장 ZIP 저장", "corvane-extension.zip"},
      {{" \u3000", "\t", ""}, "Corvane Flow 확장 ZIP 저장", "corvane-extension.zip"},
      {{"not a url", "  my file.zip ", " 제목 "}, "제목", "my file.zip"},
      // Only the last component is proposed, so the page cannot point the dialog at another folder.
      {{std::nullopt, "../../.config/autostart/x.desktop", "t"}, "t", "x.desktop"},
      {{std::nullopt, "dir/", "t"}, "t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Cleared per case, so the size check below counts only this case's dialog.
    dialogs_.requests.clear();
    auto answer = download(c.args);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, std::nullopt);
    ASSERT_EQ(dialogs_.requests.size(), 1u);
    const DialogRequest& shown = dialogs_.requests[0];
    EXPECT_EQ(shown.kind, DialogKind::save_file);
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.default_name, c.name);
    EXPECT_TRUE(shown.filters.empty());
    EXPECT_EQ(shown.start_folder, std::nullopt);
  }
  // Checked once after all five cancels: not even "not a url" reached the server.
  EXPECT_TRUE(requested_paths().empty());
}

TEST_F(UrlDownload, TheChosenFileGetsTheWholeBodyOrStaysAsItWas) {
  const fs::path chosen = dir_.path / "saved.zip";
  struct Case {
    std::string url;  // a server path, or a whole URL
    std::chrono::milliseconds timeout;
    std::optional<std::string> earlier;  // content of the chosen file before the call
    std::string outcome;                 // "saved", the message, or a prefix of it ending in "…"
  } cases[] = {
      {"", 20s, std::nullopt, "saved"},  // the default address
      {"/img/a.zip", 20s, "old content", "saved"},
      {" /redirect?to=/img/b.zip ", 20s, std::nullopt, "saved"},
      {"/missing", 20s, "old content", "다운로드 실패: HTTP 404 Not Found"},
      {"/teapot", 20s, std::nullopt, "다운로드 실패: HTTP 499 <unknown status code>"},
      {"/empty", 20s, "old content", "다운로드한 파일이 비어 있습니다."},
      {"/empty", 20s, std::nullopt, "다운로드한 파일이 비어 있습니다."},
      {"/abort", 20s, "old content", "본문 읽기 실패: …"},
      {"/stall-body", 1s, "old content", "본문 읽기 실패: …"},
      {"/slow", 1s, "old content", "다운로드 요청 실패: …"},
      {"/hops/11", 20s, std::nullopt, "다운로드 요청 실패: …"},
      {"not a url", 20s, std::nullopt, "다운로드 요청 실패: …"},
      {"file:///etc/hostname", 20s, "old content", "다운로드 요청 실패: …"},
      {"/redirect?to=file:///etc/hostname", 20s, std::nullopt, "다운로드 요청 실패: …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Server paths become full addresses wrapped in blanks, which tests that the url is trimmed.
    // Whole URLs and junk pass as written. An empty url leaves args.url unset so the default
    // address is used.
    const std::string trimmed(text::trim(c.url));
    DownloadUrlArgs args;
    if (!c.url.empty()) args.url = trimmed.starts_with("/") ? " " + url(trimmed) + " " : c.url;

    // Starts as a failure, so a body that never ran cannot pass as "saved".
    Result<std::optional<std::string>> answer = fail("not run");
    // The lambda restores the chosen file, the dialog's answer and the request list before each
    // download. Every run of it therefore starts from the same state, whatever limit it is handed.
    with_time_to_answer(c.timeout, c.outcome, [&](std::chrono::milliseconds limit) {
      fs::remove(chosen);
      if (c.earlier) write_file(chosen, *c.earlier);
      dialogs_.choose(chosen);
      dialogs_.requests.clear();
      answer = download(args, limit);
      // Reduced to one text so the helper can compare it with c.outcome.
      return answer ? std::string("saved") : answer.error().message;
    });
    EXPECT_EQ(dialogs_.requests.size(), 1u);
    if (c.outcome == "saved") {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(*answer, std::optional<std::string>(chosen.string()));
      // The path the server actually served: the default, the redirect's target /img/b.zip, or the
      // trimmed path itself.
      const std::string served = c.url.empty()                      ? "/img/corvane-extension.zip"
                                 : trimmed.starts_with("/redirect") ? "/img/b.zip"
                                                                    : trimmed;
      // The loopback body names the path it served. For "/img/a.zip" the file must read "image
      // /img/a.zip for Corvane Desktop", which replaces the earlier "old content".
      EXPECT_EQ(read_file(chosen), "image " + served + " for Corvane Desktop");
    } else {
      ASSERT_FALSE(answer);
      // Outcomes ending in "…" are compared as prefixes, since the reader's own words follow.
      expect_message(answer.error().message, c.outcome);
      if (c.earlier) {
        EXPECT_EQ(read_file(chosen), *c.earlier);
      } else {
        EXPECT_FALSE(fs::exists(chosen));
      }
    }
    // No temporary file is left beside the chosen one.
    EXPECT_EQ(names_in(dir_.path).size(), fs::exists(chosen) ? 1u : 0u);
  }
}

TEST_F(UrlDownload, WhereTheFileCannotBeWrittenAndWhenTheDialogFails) {
  // The parent folder does not exist, so the error ends with the system's text for a missing path.
  dialogs_.choose(dir_.path / "no such folder" / "x.zip");
  auto missing = download({});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "파일 저장 실패: No such file or directory");

  fs::create_directory(dir_.path / "a folder");
  // Choosing a folder fails with the system's "Is a directory" text, and the folder itself is left
  // in place.
  dialogs_.choose(dir_.path / "a folder");
  auto folder = download({});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "파일 저장 실패: Is a directory");
  EXPECT_TRUE(fs::is_directory(dir_.path / "a folder"));

  // The path is answered as text: a name that is not UTF-8 comes back with U+FFFD.
  dialogs_.choose(dir_.path / "bad\xff.zip");
  auto odd = download({});
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(*odd, std::optional<std::string>((dir_.path / "bad\uFFFD.zip").string()));
  // The file is saved under its raw byte name. Only the answered text carries the replacement
  // character.
  EXPECT_TRUE(fs::exists(dir_.path / "bad\xff.zip"));

  // The longest name the file system takes is saved like any other: the staged file beside it has a short
  // name of its own.
  const fs::path longest = dir_.path / std::string(255, 'z');
  // Earlier content is written first, so reading the body back proves the long name was replaced
  // rather than skipped.
  write_file(longest, "old content");
  dialogs_.choose(longest);
  auto whole = download({});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(read_file(longest), "image /img/corvane-extension.zip for Corvane Desktop");

  // Server requests are counted before the broken dialog, to show a dialog failure stops the call
  // before any fetch.
  const std::size_t asked = requested_paths().size();
  // A throwing answer is a failing dialog, not a cancel. The message is a fixed prefix plus
  // runtime::describe_failure of the same exception.
  dialogs_.answer = []() -> Answer { throw std::runtime_error("dialog broke"); };
  auto broken = download({});
  ASSERT_FALSE(broken);
  EXPECT_EQ(
      broken.error().message,
      "저장 위치 선택 실패: " + runtime::describe_failure(std::make_exception_ptr(std::runtime_error("dialog broke"))));
  EXPECT_EQ(requested_paths().size(), asked);
}

// Goes through shell::run_command as a page would. An integer url is refused with a field error
// before the dialog is shown.
TEST_F(UrlDownload, TheCommandReadsItsKeysBeforeAnyDialog) {
  const auto entry = shell::command<&download_url_to_save_dialog>("download_url_to_save_dialog");
  shell::AppHandle app;
  app.dialogs = &dialogs_;
  CommandPayload payload;
  payload.value = test_support::generic_node(Json{{"url", 5}});
  shell::Reply refused = shell::run_command(entry, app, payload);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      "invalid args `url` for command `download_url_to_save_dialog`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(dialogs_.requests.empty());

  // Cancelled: null, and the build's default address is never fetched.
  payload.value = test_support::generic_node(Json::object());
  shell::Reply cancelled = shell::run_command(entry, app, payload);
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  // A cancel reaches the page as the JSON text null.
  EXPECT_EQ(cancelled->text, "null");
  ASSERT_EQ(dialogs_.requests.size(), 1u);
  EXPECT_EQ(dialogs_.requests[0].title, "Corvane Flow 확장 ZIP 저장");

  dialogs_.choose(dir_.path / "out.zip");
  // A null defaultFilename is accepted like a missing one.
  payload.value = test_support::generic_node(Json{{"url", url("/img/x.zip")}, {"defaultFilename", nullptr}});
  shell::Reply saved = shell::run_command(entry, app, payload);
  ASSERT_TRUE(saved) << saved.error().message;
  // The reply is the chosen path written as a JSON string.
  EXPECT_EQ(saved->text, json::dump(Json((dir_.path / "out.zip").string())));
  EXPECT_EQ(read_file(dir_.path / "out.zip"), "image /img/x.zip for Corvane Desktop");
}

}  // namespace
}  // namespace corvane::acquire
