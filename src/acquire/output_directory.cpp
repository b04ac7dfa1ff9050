/*
 * Asks the user for a folder through the platform folder dialog and passes its answer on to the
 * page through shell::picked_for_page. The dialog opens in the downloads folder when one is known
 * and carries either the page's title or a fixed Korean one.
 */
#include "acquire/output_directory.hpp"

#include <filesystem>

#include "core/text.hpp"
#include "platform/dialogs.hpp"
#include "platform/paths.hpp"
#include "shell/picker_answer.hpp"

namespace corvane::acquire {

Result<std::optional<std::string>> select_output_directory(platform::Dialogs& dialogs,
                                                           const OutputDirectoryArgs& args) {
  const std::optional<std::string>& title = args.title;
  std::string dialog_title = "렌더링된 비디오 저장 위치 선택";
  // A title of only blanks counts as none, and a given title is trimmed: "  Saved  " becomes
  // "Saved".
  if (title && !text::is_blank(*title)) dialog_title = std::string(text::trim(*title));

  std::optional<std::filesystem::path> start_folder;
  if (auto downloads = platform::default_downloads_dir()) start_folder = std::filesystem::path(*downloads);

  return shell::picked_for_page([&] { return platform::pick_folder(dialogs, dialog_title, start_folder); },
                                "폴더 선택 실패: {}");
}

}  // namespace corvane::acquire
