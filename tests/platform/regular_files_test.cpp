#include "platform/regular_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// A NUL would make the system look at the part before it: here an existing folder, which must not count.
TEST(PathStatus, NamesWhatThePathTextNamesAndNothingPastANul) {
  test_support::TempDir dir("corvane-path-status");
  std::ofstream(dir.path / "file") << "x";
  fs::create_directory_symlink(dir.path, dir.path / "link");
  const std::string folder = dir.path.native();
  const struct {
    std::string path;
    fs::file_type type;
  } cases[] = {
      {folder, fs::file_type::directory},
      {folder + "/file", fs::file_type::regular},
      {folder + "/link", fs::file_type::directory},
      {folder + "/missing", fs::file_type::not_found},
      {folder + "/file/below", fs::file_type::not_found},
      {folder + std::string("\0/file", 6), fs::file_type::not_found},
      {"", fs::file_type::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_status(c.path).type(), c.type);
  }
}

}  // namespace
}  // namespace corvane::platform
