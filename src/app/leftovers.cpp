#include "app/leftovers.hpp"

#include "bridge/images.hpp"
#include "clip_edit/sidecar.hpp"
#include "config/staging_folders.hpp"
#include "platform/work_folders.hpp"
#include "shopping/proxy.hpp"

namespace corvane::app {

std::size_t remove_leftovers(const bridge::FlowBridgeConfig& bridge_config) {
  // The feature's own folders first (they hold leftovers of versions that did not remember folders), then
  // every remembered one; a folder in both is looked through twice, which costs one listing.
  std::size_t removed = bridge::remove_leftover_flow_temporaries(bridge_config);
  removed += clip_edit::remove_leftover_staged_files();
  removed += shopping::remove_leftover_staged_files();
  removed += platform::remove_leftover_run_folders();
  removed += config::remove_leftovers_in_staging_folders();
  return removed;
}

}  // namespace corvane::app
