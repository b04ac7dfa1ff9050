#include "bridge/commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace corvane::bridge {
namespace {

namespace fs = std::filesystem;

// A NUL cuts the path short for the system, so a folder text holding one names no folder; a link the walk
// does not follow (here the user's own, in a folder anyone may write) leads to none either, and the
// refusal says why. Neither the state nor the settings file ever holds such a text.
TEST(BridgeSettingsCommands, FolderTextsNamingNoFolderAreRefused) {
  ::corvane::test_support::TempDir root("corvane-commands");
  ::corvane::test_support::LogCapture log;
  const char* saved = std::getenv("LOCALAPPDATA");
  const std::optional<std::string> saved_value = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("LOCALAPPDATA", (root.path / "local").c_str(), 1);
  const fs::path images = root.path / "images";
  fs::create_directories(images);
  const fs::path settings_file = root.path / "local" / "Corvane" / "flow-output-dir.txt";
  const fs::path open = root.path / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  fs::create_directory_symlink(images, open / "link");

  FlowBridgeState state;
  struct Case {
    std::string output_dir;
    std::string error;  // empty: accepted
  } cases[] = {
      {images.string() + std::string("\0junk", 5), "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다."},
      {std::string("\0", 1), "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다."},
      {" " + images.string() + std::string("/\0", 2), "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다."},
      {images.string(), ""},
      {images.string() + std::string("\0", 1), "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다."},
      {(open / "link").string(), "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다. " + (open / "link").string() +
                                     " is a link in a folder other users may change"},
  };
  std::optional<std::string> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_dir);
    auto answer = set_flow_bridge_output_dir(state, OutputDirArgs{c.output_dir});
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error().message;
      stored = images.string();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.error);
    }
    EXPECT_EQ(state.config.output_dir, stored);
    EXPECT_EQ(::corvane::test_support::read_file(settings_file), stored.value_or(""));
  }

  if (saved_value) {
    ::setenv("LOCALAPPDATA", saved_value->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
}

}  // namespace
}  // namespace corvane::bridge
