// Flow result images: settling a task on complete or fail, the output folder and per-job folder rules
// shared with the reference images and file routes, data URLs, and file URLs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/state.hpp"
#include "core/result.hpp"

namespace corvane::bridge {

// Messages of the output folder check and of a result that cannot be accepted.
inline constexpr std::string_view FLOW_OUTPUT_DIR_MISSING =
    "Flow 이미지 저장 폴더를 찾지 못했습니다. Corvane 에셋 탭에서 저장 폴더를 선택해 주세요.";
inline constexpr std::string_view FLOW_OUTPUT_DIR_GONE =
    "Flow 이미지 저장 폴더가 존재하지 않습니다. 에셋 탭에서 경로를 다시 설정해 주세요.";
inline constexpr std::string_view FLOW_OUTPUT_DIR_NOT_FOLDER = "Flow 이미지 저장 경로는 폴더여야 합니다.";
inline constexpr std::string_view FLOW_RESULT_UNUSABLE =
    "Flow 이미지 결과 URL을 확인하거나 로컬 폴더에 저장하지 못했습니다.";

// "https://{image host}/image/"
std::string flow_image_url_prefix();
// Absent for an absent URL; yes for "file://…" (exact case) or the Flow image-host prefix.
std::optional<bool> is_accepted_result_url(std::optional<std::string_view> url);

Result<std::filesystem::path> resolve_flow_output_dir(const FlowBridgeConfig& config);
// {output}/flow-{name}, the name from the title when it sanitises to something, else from the job id.
// Nothing is created.
Result<std::filesystem::path> flow_job_folder(const FlowBridgeConfig& config, std::string_view job_id,
                                              const std::optional<std::string>& project_title);
std::string sanitize_windows_file_name(std::string_view name);  // per character, nothing trimmed
std::string sanitize_folder_name(std::string_view name);

struct DecodedImage {
  std::string bytes;  // never empty
  std::string extension;
};
Result<DecodedImage> decode_image_data_url(std::string_view data_url);

std::string normalize_reference_url(std::string_view url);
std::vector<std::string> reference_name_keys(std::string_view url);
bool is_reference_image_result(const FlowBridgeTask& task, std::string_view url);

std::string percent_encode_segment(std::string_view segment);
// A file URL for a path given as text. On Linux a backslash is an ordinary file-name character and is
// percent-encoded, not read as a separator.
std::string file_url_from_path(std::string_view path);

// Replaces `file` through a temporary file in its folder and a rename: a reader sees the old content or
// the new, never a part, and a failure leaves any earlier file as it was. The error is the system's text.
Status write_file_replacing(const std::filesystem::path& file, std::string_view bytes);

}  // namespace corvane::bridge
