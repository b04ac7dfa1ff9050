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

// The lock in the settings folder that a sweep's process holds for as long as it runs.
inline constexpr std::string_view SWEEP_LOCK = "leftover-sweep.lock";

// Once, at start-up: remove_leftovers in a process of its own, the program's executable started with
// SWEEP_ARGUMENT as an unattended child (proc::spawn_unattended). A remembered folder on a mount that stops
// answering holds that process, never this one, and nothing waits for it; it is ended at exit with the
// other children, as far as the kernel lets it go. While one (of this run or an earlier one) still holds
// SWEEP_LOCK, none is started.
void start_leftover_sweep();

// The whole work of the sweep's process; its exit status.
int run_leftover_sweep();

}  // namespace corvane::app
