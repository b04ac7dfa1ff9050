// The settings folder and the start-up bridge settings.
//
// The base folder is platform::settings_base_dir(), read anew at every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/private_files.hpp"
#include "platform/regular_files.hpp"

namespace corvane::config {

std::filesystem::path app_settings_dir();     // "Corvane" under the base folder; never created here
std::filesystem::path studio_settings_dir();  // legacy "Corvane Studio"
std::filesystem::path former_settings_dir();  // legacy "Tarnix"

// Start-up, before the two resolutions. A settings folder of ours is closed to others (0700, its settings
// files 0600), and the staged files of settings writes killed before their rename are removed. A
// settings folder that is a link or another user's is left as it is, with a log line; the readers and
// writers below then treat it as missing.
void prepare_settings_dir();

// The settings file that keeps the bridge token from one start to the next.
inline constexpr std::string_view FLOW_BRIDGE_TOKEN_FILE = "flow-bridge-token.txt";

// The bridge token: the environment's, else the stored one, else a legacy copy (moved here), else a new
// random one that is stored. Never logged.
std::string resolve_flow_bridge_token();
// The same with the environment's value given: `from_environment` as the variable held it (unset: none).
std::string resolve_flow_bridge_token(const std::optional<std::string>& from_environment);
// Start-up, first of all, while the process has one thread: the variable's value, removed from the
// process environment so that neither our children nor those the toolkit starts inherit it.
std::optional<std::string> take_flow_bridge_token_variable();
// The bridge output folder: the stored one when it still exists, else a legacy copy, else Downloads
// (stored), with a log line for each change.
std::optional<std::string> resolve_flow_output_dir();
// Writes flow-output-dir.txt (creating the settings folder); failures are ignored.
void save_flow_output_dir(std::string_view text);

// The settings file format: whole content, UTF-8, trimmed on reading; absent when missing, unreadable,
// over 4 KiB, not UTF-8, holding a NUL, or blank. Writes are atomic (temporary file + rename), folder 0700,
// file 0600; the folder and its missing parents are created. A link in place of a settings file is
// neither read nor followed, and a folder that is a link or another user's is neither read nor written.
// A failed write says why: the system's error text, or that the folder is not one of this user's own.
std::optional<std::string> read_setting_file(const std::filesystem::path& file);
Status write_setting_file(const std::filesystem::path& file, std::string_view value);
// A settings file of the program's own making, as its bytes: the same trust rules, not trimmed, any
// bytes; absent also when longer than `max_bytes`.
std::optional<std::string> read_setting_bytes(const std::filesystem::path& file, std::size_t max_bytes);
// A settings file written a record at a time: the same trust rules; `bytes` added at its end in one
// write (platform::append_private_file). Its size afterwards.
Result<std::uint64_t> append_setting_file(const std::filesystem::path& file, std::string_view bytes);
// Writers of one settings file in several processes (copies of the program, and its start-up sweep)
// take turns through a lock on another file of the settings folder, held while the result lives; one that
// gives up finds nullptr while another holds it (platform::lock_private_file).
Result<std::unique_ptr<platform::FileHandle>> lock_setting_file(const std::filesystem::path& lock,
                                                                platform::LockWait wait = platform::LockWait::wait);

}  // namespace corvane::config
