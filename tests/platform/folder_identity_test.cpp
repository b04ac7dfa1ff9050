#include "platform/folder_identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {
namespace {

// The text form is what the staging list and the run folders' marks hold from one version to the next:
// what follows an identity stays for its reader, and a text of any other form names no folder.
TEST(FolderIdentity, TextFormReadBackAsWritten) {
  const FolderIdentity named{2049, 131077, 1'700'000'000'123'456'789, ".corvane-0123456789abcdef"};
  EXPECT_EQ(identity_text(named), "2049 131077 1700000000123456789 .corvane-0123456789abcdef");
  EXPECT_EQ(identity_text({2049, 131077, 0, ""}), "2049 131077 0");

  const struct {
    std::string_view text;
    std::optional<FolderIdentity> read;
    std::string_view rest;
  } cases[] = {
      {"2049 131077 1700000000123456789 .corvane-0123456789abcdef", named, ""},
      {"1 2 0 corvane-run-0123456789abcdef /a folder/with spaces",
       FolderIdentity{1, 2, 0, "corvane-run-0123456789abcdef"}, " /a folder/with spaces"},
      {"1 2 3", FolderIdentity{1, 2, 3, ""}, ""},
      {"1 2", std::nullopt, ""},
      {"1  2 3 name", std::nullopt, ""},
      {"1:2", std::nullopt, ""},  // an older mark's form
      {"-1 2 3 name", std::nullopt, ""},
      {"1 2 x name", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view text = c.text;
    EXPECT_EQ(read_identity_text(text), c.read);
    if (c.read) {
      EXPECT_EQ(text, c.rest);
    }
  }
}

// A record taken where the file system keeps no birth time holds at its device, inode and name; any other
// difference is another folder.
TEST(FolderIdentity, SameFolderOnlyWithEverythingRecordedAlike) {
  const FolderIdentity found{1, 2, 3, "name"};
  EXPECT_TRUE(is_same_folder(found, found));
  EXPECT_TRUE(is_same_folder({1, 2, 0, "name"}, found));
  for (const FolderIdentity& other : {FolderIdentity{1, 2, 4, "name"}, FolderIdentity{1, 5, 3, "name"},
                                      FolderIdentity{6, 2, 3, "name"}, FolderIdentity{1, 2, 3, "other"}}) {
    EXPECT_FALSE(is_same_folder(other, found)) << identity_text(other);
  }
}

}  // namespace
}  // namespace corvane::platform
