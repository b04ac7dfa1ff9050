// The video-analysis upload: the proxy posted as multipart/form-data with the user's bearer token to the
// web application's analysis endpoint, and the service's JSON answer judged.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shopping/commands.hpp"
#include "shopping/proxy.hpp"

namespace corvane::shopping {

inline constexpr std::string_view kAnalyzePath = "/api/shopping-overseas-shorts-mix/video/analyze";

// What the command takes from the build and the environment; tests give their own.
struct UploadSettings {
  std::string origin;                                  // the web application's origin
  std::chrono::milliseconds total_timeout{1'800'000};  // sending, the answer's head and its body
  std::vector<std::string> resolve;                    // tests only: "host:port:address"
  ProxyOptions proxy;
};

UploadSettings default_upload_settings();

// Trimmed, ASCII letters lowered, it starts with "http://" or "https://".
bool is_http_url(std::string_view text);

// The page's endpoint when it is an http(s) URL (trimmed, letter case kept), else the origin's analysis
// path. The token must not travel in clear text: a plain-http endpoint must be on this machine (a
// loopback host). Error: "영상 분석 API URL을 확인할 수 없습니다.".
Result<std::string> resolve_video_analyze_api_url(const std::optional<std::string>& api_url, std::string_view origin);

// The service's answer, judged.
struct AnalysisVerdict {
  std::string value;                   // on success: the JSON text of the body's value, as a generic value writes it
  bool success = false;                // a 2xx status and `success` the JSON boolean true
  std::size_t response_bytes = 0;      // bytes of the body text after invalid UTF-8 was replaced
  std::string keys;                    // ["a", "b"]: the answer object's keys, sorted and quoted
  std::optional<std::string> failure;  // when not a success: the whole error text, "{message} ({status})"
  std::string message;                 // when not a success: the message alone
};
// A body that is not JSON stands as {"success": false, "error": <body text>}.
AnalysisVerdict judge_analysis_answer(long status, std::string body);

// The command with its settings given.
Result<shell::Answer> analyze_shopping_video(const ShoppingGeminiAnalyzeUploadArgs& args,
                                             const UploadSettings& settings);

}  // namespace corvane::shopping
