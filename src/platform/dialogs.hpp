// Native file, folder and save dialogs as seen by neutral code. A backend shows one dialog per request,
// with no owner window and a single choice, and blocks its caller until the user closes it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::platform {

enum class DialogKind { open_file, folder, save_file };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, matched case-insensitively

  bool operator==(const DialogFilter&) const = default;
};

struct DialogRequest {
  DialogKind kind = DialogKind::open_file;
  std::string title;
  std::vector<DialogFilter> filters;  // in the order they are offered; the first is selected
  std::optional<std::filesystem::path> start_folder;
  std::optional<std::string> default_name;  // save dialogs only; a plain file name

  bool operator==(const DialogRequest&) const = default;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Blocking-pool thread, never the event-loop thread (which must keep running while the dialog is
  // open). Answers the chosen path as the file system names it, nullopt when the user cancelled, or
  // an error text when the dialog could not be created or shown.
  virtual Result<std::optional<std::filesystem::path>> show(const DialogRequest& request) = 0;
};

// The platform's dialogs. Needs the event loop to be running on the event-loop thread, with
// runtime::post_to_main delivering to it, whenever show() is called.
std::unique_ptr<Dialogs> make_native_dialogs();

// Dialogs for a program without a window: every request fails with "no dialog backend".
Dialogs& no_dialogs();

// The dialog routines. A routine is a plain blocking call: whoever uses one runs it on the blocking
// pool (runtime::run_blocking) and turns a failed job into its own text. Cancel and a dialog that
// cannot be shown both give none (the second with a log line); nothing is remembered between calls.
// Each answers the chosen path as the file system names it: only an answer to the page turns it into
// text (display_path), so a name that is not UTF-8 still names its file. The features that own a
// dialog made for one purpose build it from the pieces here.

// One file to open, offered with `filters` in their order.
std::optional<std::filesystem::path> pick_file(Dialogs& dialogs, std::string_view title,
                                               std::vector<DialogFilter> filters);
// Folder with the caller's title, opened at `start_folder` when given.
std::optional<std::filesystem::path> pick_folder(Dialogs& dialogs, std::string_view title,
                                                 const std::optional<std::filesystem::path>& start_folder);
// Save target with the caller's title; only the last path component of `default_name` is suggested.
std::optional<std::filesystem::path> pick_save_file(Dialogs& dialogs, std::string_view title,
                                                    std::string_view default_name);

// A path in display form: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace corvane::platform
