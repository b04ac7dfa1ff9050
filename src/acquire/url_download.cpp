/*
 * Runs the save dialog, then downloads the chosen URL to the picked path. The dialog runs through
 * runtime::run_blocking. An HTTP client is then built with the settings' total time-out and
 * streams the body to the target. Its failures are mapped to the texts in kDownloadFailures.
 */
#include "acquire/url_download.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "config/build_config.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

namespace corvane::acquire {
namespace {

// Blank or whitespace-only arguments count as absent, so an empty url from the page falls back to
// the default; given values are trimmed.
std::string value_or_default(const std::optional<std::string>& given, std::string_view fallback) {
  if (given && !text::is_blank(*given)) return std::string(text::trim(*given));
  return std::string(fallback);
}

// Six texts in the order net::DownloadFailureTexts takes them, each `{}` filled by
// net::download_error.
constexpr net::DownloadFailureTexts kDownloadFailures{
    "다운로드 요청 실패: {}",           "다운로드 실패: HTTP {}", "본문 읽기 실패: {}",
    "다운로드한 파일이 비어 있습니다.", "파일 저장 실패: {}",     "파일 저장 실패: {}",
};

}  // namespace

Result<std::optional<std::string>> download_url_with_dialog(platform::Dialogs& dialogs, const DownloadUrlArgs& args,
                                                            const UrlDownloadSettings& settings) {
  const std::string url = value_or_default(args.url, settings.default_url);
  const std::string name = value_or_default(args.default_filename, "corvane-extension.zip");
  const std::string title = value_or_default(args.dialog_title, "Corvane Flow 확장 ZIP 저장");

  auto chosen = runtime::run_blocking([&] { return platform::pick_save_file(dialogs, title, name); });
  if (!chosen) return fail(fmt::format("저장 위치 선택 실패: {}", chosen.error().message));
  // A cancelled dialog is a success with an empty optional, returned before any client is created.
  if (!*chosen) return std::optional<std::string>();
  const std::filesystem::path& target = **chosen;

  net::HttpOptions options;
  options.user_agent = "Corvane Desktop";
  options.total_timeout = settings.total_timeout;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail(fmt::format("HTTP 클라이언트 초기화 실패: {}", client.error().message));

  auto saved = client->download_to(url, target);
  if (!saved) return net::download_error(kDownloadFailures, saved.error());
  // The answer is the target passed through platform::display_path, not the path object itself.
  return std::optional<std::string>(platform::display_path(target));
}

Result<std::optional<std::string>> download_url_to_save_dialog(platform::Dialogs& dialogs,
                                                               const DownloadUrlArgs& args) {
  // Only the default URL comes from the build configuration; the time-out keeps
  // UrlDownloadSettings' default of 600 s.
  return download_url_with_dialog(dialogs, args, {std::string(config::build_config().extension_zip_url)});
}

}  // namespace corvane::acquire
