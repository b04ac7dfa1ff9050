// What a command that asks the user for a path answers the page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::shell {

// `routine` (a dialog routine) run as a job on the blocking pool: the chosen path in display form, null
// (nullopt) when nothing was chosen, or `rejection` (a "{}" template) filled with the job's failure when
// the job failed.
Result<std::optional<std::string>> picked_for_page(const std::function<std::optional<std::filesystem::path>()>& routine,
                                                   std::string_view rejection);

}  // namespace corvane::shell
