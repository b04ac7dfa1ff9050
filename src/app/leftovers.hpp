// What a killed program left half-written, looked for at start-up in every folder the program writes
// files in: the bridge's job folders, the working and cache folders of the media tools, the folders that
// earlier runs made for themselves in the temp folder, and every folder remembered from earlier runs (the
// user's own export, project and speech-audio folders among them).
#pragma once

#include <cstddef>
#include <string_view>

#include "bridge/state.hpp"

namespace corvane::app {

// Any thread but the event loop's (the folders may hold many files). Files still being written, by this
// process or another copy of the program, are held and left alone, and so is anything that is not a
// leftover of ours (platform::remove_staged_files_by_name, config::remove_leftovers_in_staging_folders).
// Returns how many leftovers were removed.
std::size_t remove_leftovers(const bridge::FlowBridgeConfig& bridge_config);

// The program's own executable started with this one argument only sweeps (run_leftover_sweep).
inline constexpr std::string_view SWEEP_ARGUMENT = "--sweep-leftovers";

// Once, at start-up: remove_leftovers in a process of its own, the program's executable started with
// SWEEP_ARGUMENT. A remembered folder on a mount that stops answering holds that process, never this one:
// it is never waited for.
void start_leftover_sweep();

// At exit: the sweep's process group is killed if it still runs, and not waited for (a process stuck in
// the kernel on a hung mount cannot be ended, only left).
void end_leftover_sweep();

// The whole work of the sweep's process; its exit status.
int run_leftover_sweep();

}  // namespace corvane::app
