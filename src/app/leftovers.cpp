#include "app/leftovers.hpp"

#include <string>
#include <utility>

#include "bridge/images.hpp"
#include "clip_edit/sidecar.hpp"
#include "config/settings.hpp"
#include "config/staging_folders.hpp"
#include "core/log.hpp"
#include "platform/work_folders.hpp"
#include "proc/child.hpp"
#include "shopping/proxy.hpp"

namespace corvane::app {

std::size_t remove_leftovers(const bridge::FlowBridgeConfig& bridge_config) {
  // The feature's own folders first (they hold leftovers of versions that did not remember folders), then
  // every remembered one.
  std::size_t removed = bridge::remove_leftover_flow_temporaries(bridge_config);
  removed += clip_edit::remove_leftover_clip_edit_files();
  removed += shopping::remove_leftover_shopping_files();
  removed += platform::remove_leftover_run_folders();
  removed += config::remove_leftovers_in_staging_folders();
  return removed;
}

void start_leftover_sweep() {
  // Taken here and handed to the sweep, which holds it until it ends: a sweep stuck in the kernel keeps
  // it after this program is gone, and the next start then adds no second one beside it.
  auto lock = config::lock_setting_file(config::app_settings_dir() / SWEEP_LOCK, platform::LockWait::give_up);
  if (lock && !*lock) {
    log_line("[leftovers] the start-up sweep was not started: an earlier one has not ended");
    return;
  }
  auto executable = proc::own_executable();
  if (!lock || !executable) {
    logf("[leftovers] the start-up sweep was not started: {}",
         !lock ? lock.error().message : executable.error().message);
    return;
  }
  proc::SpawnRequest request;
  request.program = std::move(*executable);
  request.args = {std::string(SWEEP_ARGUMENT)};
  request.inherited_files = {std::move(*lock)};
  if (auto started = proc::spawn_unattended(request); !started) {
    logf("[leftovers] the start-up sweep was not started: {}", started.error().message);
  }
}

int run_leftover_sweep() {
  // Nothing of the program's start-up (platform::prepare_process) is needed here: an unattended child's
  // output is /dev/null, and it writes to no pipe and starts no child. Above all the stop signals keep
  // their default action, so that the SIGTERM of the program's exit path ends the sweep at once.
  bridge::FlowBridgeConfig config;
  config.output_dir = config::resolve_flow_output_dir();
  (void)remove_leftovers(config);
  return 0;
}

}  // namespace corvane::app
