// What tells a folder the program made from anything that bears its name, then or later, and the one text
// form in which such an identity is kept (the staging list's records, a run folder's mark) or used as a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // When it was made, in nanoseconds, where the file system keeps it (0 elsewhere): an inode number
  // given to a new folder after ours went does not make that folder ours.
  std::int64_t born_ns = 0;
  // The name it was made under in its parent; empty for a folder known only as held open.
  std::string name;
  bool operator==(const FolderIdentity&) const = default;
};

// Whether `found`, what bears the recorded name now, is the folder `recorded` names. A record without a
// birth time (a file system that keeps none) is taken at its device and inode.
bool is_same_folder(const FolderIdentity& recorded, const FolderIdentity& found);

// "<device> <inode> <born> <name>", decimal; without " <name>" when it has none. A name holds no space.
std::string identity_text(const FolderIdentity& identity);

// The identity that `text` begins with, in that form, up to the end of its name; `text` keeps what follows
// (nothing, or a space and more). Nullopt when `text` does not begin so.
std::optional<FolderIdentity> read_identity_text(std::string_view& text);

}  // namespace corvane::platform
