// The two page commands over the bridge settings.
#pragma once

#include <optional>
#include <string>

#include "bridge/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command.hpp"

namespace corvane::bridge {

// Never fails. Logs the port, the token's length (never the token) and the output folder.
OrderedJson get_flow_bridge_config(FlowBridgeState& state);

struct OutputDirArgs {
  std::optional<std::string> output_dir;
  static constexpr auto keys = std::tuple{shell::key("outputDir", &OutputDirArgs::output_dir)};
};

// A blank or missing `output_dir` selects the Downloads folder when it exists, else unsets the folder.
// A missing target or a target that is not a folder is refused with its Korean text.
Result<OrderedJson> set_flow_bridge_output_dir(FlowBridgeState& state, const OutputDirArgs& args);

}  // namespace corvane::bridge
