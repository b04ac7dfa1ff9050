#include "platform/dialogs.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"

namespace corvane::platform {
namespace {

class NoDialogs final : public Dialogs {
 public:
  Result<std::optional<std::filesystem::path>> show(const DialogRequest&) override { return fail("no dialog backend"); }
};

// Cancel and a dialog that could not be shown look the same to every caller; only the log tells them
// apart.
std::optional<std::filesystem::path> pick(Dialogs& dialogs, const DialogRequest& request) {
  auto answer = dialogs.show(request);
  if (!answer) {
    logf("[Dialog] could not show {}: {}", text::debug_quote(request.title), answer.error().message);
    return std::nullopt;
  }
  return std::move(*answer);
}

DialogRequest request(DialogKind kind, std::string_view title) {
  DialogRequest request;
  request.kind = kind;
  request.title = std::string(title);
  return request;
}

// A page-supplied name may carry folders (of either platform's spelling); the dialog suggests only
// the name itself, so the page cannot point the save at another folder.
std::optional<std::string> last_component(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

}  // namespace

Dialogs& no_dialogs() {
  static NoDialogs none;
  return none;
}

std::string display_path(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

std::optional<std::filesystem::path> pick_file(Dialogs& dialogs, std::string_view title,
                                               std::vector<DialogFilter> filters) {
  DialogRequest open = request(DialogKind::open_file, title);
  open.filters = std::move(filters);
  return pick(dialogs, open);
}

std::optional<std::filesystem::path> pick_folder(Dialogs& dialogs, std::string_view title,
                                                 const std::optional<std::filesystem::path>& start_folder) {
  DialogRequest folder = request(DialogKind::folder, title);
  folder.start_folder = start_folder;
  return pick(dialogs, folder);
}

std::optional<std::filesystem::path> pick_save_file(Dialogs& dialogs, std::string_view title,
                                                    std::string_view default_name) {
  DialogRequest save = request(DialogKind::save_file, title);
  save.default_name = last_component(default_name);
  return pick(dialogs, save);
}

}  // namespace corvane::platform
