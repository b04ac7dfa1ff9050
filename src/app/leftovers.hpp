// What a killed program left half-written, looked for at start-up in every folder the program writes
// files in: the bridge's job folders, the working and cache folders of the media tools, the folders that
// earlier runs made for themselves in the temp folder, and every folder remembered from earlier runs (the
// user's own export, project and speech-audio folders among them).
#pragma once

#include <cstddef>

#include "bridge/state.hpp"

namespace corvane::app {

// Any thread but the event loop's (the folders may hold many files). Files still being written, by this
// process or another copy of the program, are held and left alone, and so is anything that is not a
// leftover of ours (platform::remove_leftover_staged_files). Returns how many leftovers were removed.
std::size_t remove_leftovers(const bridge::FlowBridgeConfig& bridge_config);

}  // namespace corvane::app
