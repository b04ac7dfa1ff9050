/*
 * Runs a path dialog routine on the blocking pool and turns its outcome into the page's answer.
 */
#include "shell/picker_answer.hpp"

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "platform/dialogs.hpp"

namespace corvane::shell {

Result<std::optional<std::string>> picked_for_page(const std::function<std::optional<std::filesystem::path>()>& routine,
                                                   std::string_view rejection) {
  auto answer = runtime::run_blocking(routine);
  // The rejection is used as a runtime format string whose {} takes the failure message.
  if (!answer) return fail(fmt::format(fmt::runtime(rejection), answer.error().message));
  if (!*answer) return std::optional<std::string>();
  return std::optional<std::string>(platform::display_path(**answer));
}

}  // namespace corvane::shell
