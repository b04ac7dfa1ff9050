// Where the programs a child is started from are found: by bare name in PATH, the sidecars in the
// running executable's folder, and the running executable itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace corvane::proc {

// The first executable file called `name` in the folders of `search_path` (PATH's form, ":"-separated).
// Empty and relative entries are skipped: they name folders relative to wherever the program happens to be
// working, which a program found by name must never depend on.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path);
// The same over the environment's PATH.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The folder the sidecars are looked up in: the running executable's folder unless a test set another.
std::filesystem::path sidecar_dir();
void set_sidecar_dir(std::optional<std::filesystem::path> dir);
// The sidecar's path (bare name, no extension, no PATH fallback); an error text naming it when missing.
Result<std::filesystem::path> resolve_sidecar(std::string_view name);

// The running executable, for a child that is the program itself with other work (the start-up sweep).
Result<std::filesystem::path> own_executable();

}  // namespace corvane::proc
