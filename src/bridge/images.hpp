// Flow result images: settling a task on complete or fail, the output folder and per-job folder rules
// shared with the reference images and file routes, and the image data URLs results arrive in. The
// folder-name rule, file URLs and the staged files they are written through are core/file_names.hpp,
// core/url.hpp and platform/staged_files.hpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/state.hpp"
#include "core/result.hpp"
#include "platform/walked_paths.hpp"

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

// The output folder, its path walked (platform/walked_paths.hpp) and held, so that what is read or written
// there is in this very folder. A folder the walk refuses fails as a missing one, with the refusal as its
// cause.
Result<platform::HeldFolder> open_flow_output_dir(const FlowBridgeConfig& config);
// A job's folder {output}/flow-{name}, the name from the title when it sanitises to something, else from
// the job id: the output folder held, in which the job folder and what lies under it are reached.
// Nothing is created.
struct FlowJobFolder {
  platform::HeldFolder output;
  std::string name;            // flow-{name}
  std::filesystem::path path;  // the job folder's path as the output folder was set: what answers and logs name
};
Result<FlowJobFolder> flow_job_folder(const FlowBridgeConfig& config, std::string_view job_id,
                                      const std::optional<std::string>& project_title);

struct DecodedImage {
  std::string bytes;  // never empty
  std::string extension;
};

// Only png, jpeg (saved as .jpg), webp and gif; any other type gets the unsupported-prefix text.
Result<DecodedImage> decode_image_data_url(std::string_view data_url);

// Start-up: removes the staged files that result and reference writes killed before their rename left in
// the job folders of the output folder and their reference folders (platform/staged_leftovers.hpp
// remove_staged_files_by_name), each reached from the output folder walked to, with no link followed.
// Returns how many were removed.
std::size_t remove_leftover_flow_temporaries(const FlowBridgeConfig& config);

std::string normalize_reference_url(std::string_view url);
std::vector<std::string> reference_name_keys(std::string_view url);
bool is_reference_image_result(const FlowBridgeTask& task, std::string_view url);

}  // namespace corvane::bridge
