/*
 * Serves the page's two settings commands: one reads the bridge settings and one chooses the
 * output folder. Both copy state.config under FlowBridgeLock and build the JSON from that copy
 * after the lock is released. The setter checks its folder on disk before taking the lock. It then
 * stores the folder and saves it to the settings in one locked step.
 */
#include "bridge/commands.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "bridge/images.hpp"
#include "bridge/records.hpp"
#include "config/settings.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/walked_paths.hpp"

namespace corvane::bridge {

OrderedJson get_flow_bridge_config(FlowBridgeState& state) {
  FlowBridgeConfig copy;
  {
    FlowBridgeLock lock(state);
    logf("[FlowBridge] get_flow_bridge_config invoked: port={}, token_len={}, output_dir={}", state.config.port,
         state.config.token.size(), log_optional_value(state.config.output_dir, LOG_TEXT_MAX_BYTES));
    // The copy lets flow_config_to_json run after the lock is released.
    copy = state.config;
  }
  return flow_config_to_json(copy);
}

Result<OrderedJson> set_flow_bridge_output_dir(FlowBridgeState& state, const OutputDirArgs& args) {
  const std::optional<std::string>& output_dir = args.output_dir;
  std::optional<std::string> target;
  // A value that trims to nothing counts as missing. Otherwise surrounding white space is dropped
  // before the value is checked or stored.
  if (output_dir && !text::is_blank(*output_dir)) {
    target = std::string(text::trim(*output_dir));
  } else {
    target = platform::default_downloads_dir();
  }
  // When no Downloads folder is found, target stays empty and the folder is unset without any disk
  // check.
  if (target) {
    if (auto checked = platform::check_walked_path(*target, std::filesystem::file_type::directory,
                                                   "선택한 Flow 이미지 저장 폴더가 존재하지 않습니다.",
                                                   FLOW_OUTPUT_DIR_NOT_FOLDER);
        !checked) {
      return std::move(checked).error();
    }
  }

  FlowBridgeConfig copy;
  {
    FlowBridgeLock lock(state);
    state.config.output_dir = target;
    // Only a present target is saved to the settings; unsetting changes the state in memory alone.
    if (target) config::save_flow_output_dir(*target);
    logf("[FlowBridge] output_dir set to {}", log_optional_value(state.config.output_dir, LOG_TEXT_MAX_BYTES));
    copy = state.config;
  }
  return flow_config_to_json(copy);
}

}  // namespace corvane::bridge
