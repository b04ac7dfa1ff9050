// One URL downloaded to a place the user picks in the save dialog; by default the browser extension's
// archive. The dialog comes first, so a cancelled dialog costs no network traffic. The body streams into
// a staged file beside the chosen path, which it replaces only once the whole, non-empty body has
// arrived: every failure leaves the chosen location as it was.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "acquire/commands.hpp"
#include "core/result.hpp"
#include "platform/dialogs.hpp"

namespace corvane::acquire {

struct UrlDownloadSettings {
  std::string default_url;  // the build's extension archive address
  std::chrono::milliseconds total_timeout{600'000};
};

// The command: the chosen path as text, null (nullopt) when the dialog was cancelled, or the failure's
// text.
Result<std::optional<std::string>> download_url_to_save_dialog(platform::Dialogs& dialogs, const DownloadUrlArgs& args);

// The same with the default address and the time-out given.
Result<std::optional<std::string>> download_url_with_dialog(platform::Dialogs& dialogs, const DownloadUrlArgs& args,
                                                            const UrlDownloadSettings& settings);

}  // namespace corvane::acquire
