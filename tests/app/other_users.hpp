// What the tests of another local user share: that user, links made as theirs, and a folder of the test's
// own that other users may pass through but not list.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test_support {

// `nobody`: the other user, as setpriv starts them and as the owner of what they made.
inline constexpr uid_t kNobody = 65534;

// `argv` as the other user runs it: with their ids, and no group of the test's.
inline std::vector<std::string> as_other_user(std::vector<std::string> argv) {
  const std::string id = std::to_string(kNobody);
  argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return argv;
}

// A fresh folder "/tmp/<prefix>-XXXXXX" (mode 0711); empty when none could be made.
inline std::filesystem::path make_test_root(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::chmod(pattern.c_str(), 0711);
  return pattern;
}

// A link at `at` to `target`, owned by the other user as if they had made it.
inline void their_link(const std::filesystem::path& target, const std::filesystem::path& at) {
  std::filesystem::create_symlink(target, at);
  ASSERT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0);
}

}  // namespace corvane::test_support
