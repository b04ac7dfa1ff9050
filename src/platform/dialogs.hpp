// Native file, folder and save dialogs as seen by neutral code. A backend shows one dialog per request,
// with no owner window and a single choice, and blocks its caller until the user closes it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

}  // namespace corvane::platform
