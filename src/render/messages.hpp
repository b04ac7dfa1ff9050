// What the user sees of a renderer failure, and the diagnostic lines written for the developer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::render {

inline constexpr std::string_view kStorageMessage =
    "외부 저장소에서 파일을 받아오지 못했습니다. 잠시 후 다시 시도해 주세요. 같은 오류가 반복되면 고객센터로 "
    "문의해 주세요.";
inline constexpr std::string_view kGenericMessage =
    "렌더링 처리 중 문제가 발생했습니다. 잠시 후 다시 시도해 주세요. 동일 증상이 계속되면 고객센터로 문의해 "
    "주세요.";

// Absent in, absent out; otherwise the storage message, the generic message or the text unchanged.
std::optional<std::string> classify_render_error(const std::optional<std::string>& text);
// Writes "[Native][RenderDiagnostic][{source}] type={kind} message={…}" when the text looks like a
// fault, a trace, a web address or a download problem.
void log_render_diagnostic(std::string_view source, std::string_view kind, std::string_view text);
// White-space runs become one space; a word holding a web address (any letter case of the scheme, also
// after a quote or bracket) with a "?" after it is cut there and ends in "?[redacted]".
std::string redact_url_queries(std::string_view text);
// The same redaction with the white space left as it is, for a text shown in its debug form.
std::string redact_url_queries_in_place(std::string_view text);

}  // namespace corvane::render
