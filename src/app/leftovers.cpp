#include "app/leftovers.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bridge/images.hpp"
#include "clip_edit/sidecar.hpp"
#include "config/settings.hpp"
#include "config/staging_folders.hpp"
#include "core/log.hpp"
#include "platform/startup.hpp"
#include "platform/work_folders.hpp"
#include "proc/child.hpp"
#include "shopping/proxy.hpp"

namespace corvane::app {
namespace {

struct Sweep {
  std::mutex mutex;
  std::optional<proc::LoneChild> process;
  bool ended = false;
};
Sweep& sweep() {
  static auto* s = new Sweep;
  return *s;
}

}  // namespace

std::size_t remove_leftovers(const bridge::FlowBridgeConfig& bridge_config) {
  // The feature's own folders first (they hold leftovers of versions that did not remember folders), then
  // every remembered one.
  std::size_t removed = bridge::remove_leftover_flow_temporaries(bridge_config);
  removed += clip_edit::remove_leftover_staged_files();
  removed += shopping::remove_leftover_staged_files();
  removed += platform::remove_leftover_run_folders();
  removed += config::remove_leftovers_in_staging_folders();
  return removed;
}

void start_leftover_sweep() {
  auto started = proc::start_own_executable({std::string(SWEEP_ARGUMENT)});
  if (!started) {
    logf("[leftovers] the start-up sweep was not started: {}", started.error().message);
    return;
  }
  std::lock_guard guard(sweep().mutex);
  if (sweep().ended || sweep().process) {
    (void)started->kill_group();
    return;
  }
  sweep().process.emplace(std::move(*started));
}

void end_leftover_sweep() {
  std::lock_guard guard(sweep().mutex);
  sweep().ended = true;
  if (sweep().process) (void)sweep().process->kill_group();
}

int run_leftover_sweep() {
  // Broken pipes fail writes, and a log line has nowhere to go but a closed pipe.
  platform::prepare_process();
  bridge::FlowBridgeConfig config;
  config.output_dir = config::resolve_flow_output_dir();
  (void)remove_leftovers(config);
  return 0;
}

}  // namespace corvane::app
