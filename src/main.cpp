// Program entry: settles the bridge settings, registers the managed states, builds the configuration
// record on a thread of its own, and hands the main thread to the window's event loop.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/catalogue.hpp"
#include "app/leftovers.hpp"
#include "bridge/server.hpp"
#include "bridge/state.hpp"
#include "config/app_context.hpp"
#include "config/settings.hpp"
#include "config/staging_folders.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/dialogs.hpp"
#include "platform/guardian.hpp"
#include "platform/log_output.hpp"
#include "platform/staged_files.hpp"
#include "platform/startup.hpp"
#include "platform/work_folders.hpp"
#include "proc/child.hpp"
#include "render/states.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace corvane {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// A start-up failure: its message is the log's last line's cause.
[[noreturn]] void fatal(const std::string& message) {
  platform::write_exit_line(message);
  std::_Exit(101);
}

// The setup hook: the bridge listener first, then the subtitle preview worker, started ahead of the
// first preview request if nobody holds the worker state. Never fails.
void setup_app(shell::Application& app, bridge::SharedFlowBridgeState bridge_state) {
  runtime::spawn([state = bridge_state]() mutable { bridge::run_flow_bridge_server(std::move(state)); });
  // What a killed program left half-written is looked for beside the server, not before it, and in a
  // process of its own: the output folder may hold many job folders, and a remembered folder may be on a
  // mount that no longer answers. Files still being written (by another copy of the program) are held,
  // and left alone.
  app::start_leftover_sweep();

  auto& worker = app.states().get<render::AiLongformSubtitlePreviewWorkerState>();
  std::unique_lock lock(worker.mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    auto spawned = render::spawn_subtitle_preview_worker();
    if (!spawned) {
      logf("[ai-longform-subtitle-preview] 워커 사전 실행 실패: {}", spawned.error().message);
    } else {
      if (worker.events) worker.events->close();
      worker.events = std::move(spawned->events);
      if (worker.child) worker.child->release();  // never killed here: it may still be in use
      worker.child = std::move(spawned->child);
    }
  }
  bridge_state.reset();
}

std::string end_cause(const shell::LoopEnd& end) {
  using Cause = shell::LoopEnd::Cause;
  switch (end.cause) {
    case Cause::window_closed:
      return "the window was closed";
    case Cause::window_destroyed:
      return "the window was destroyed by another program";
    case Cause::stop_signal:
      return platform::signal_name(end.signal);
    case Cause::display_lost:
      return "the connection to the display was lost";
  }
  return "the event loop ended";
}

// Whether the window was closed or destroyed, a stop signal came or the display was lost: every child is
// ended with its group (the preview worker, a render job and the start-up sweep too), what the ended
// children and unfinished downloads were writing is removed (nothing half-done is put in place once the
// program is gone), the folder this run made for itself in the temp folder goes too, and the log's last
// line says which. The states are not torn down. Only the display's loss ends with a failing status: a
// window another program destroyed was let go as a closed one is.
[[noreturn]] void end_program(const shell::LoopEnd& end) {
  proc::stop_children_at_exit();
  platform::remove_unpublished_staged_files();
  platform::remove_run_folders();
  platform::write_exit_line(end_cause(end));
  if (end.cause == shell::LoopEnd::Cause::stop_signal) platform::end_by_signal(end.signal);
  std::_Exit(end.cause == shell::LoopEnd::Cause::display_lost ? 1 : 0);
}

config::AppContext build_context_on_own_thread() {
  std::optional<Result<config::AppContext>> built;
  const auto started = platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK, "gen-context",
                                                          [&built] { built.emplace(config::build_app_context()); });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().message);
  if (!*built) {
    log_line(built->error().message);
    fatal("the generated application context failed during creation");
  }
  return std::move(**built);
}

}  // namespace

int run(int argc, char** argv) {
  if (argc == 2 && argv[1] == app::SWEEP_ARGUMENT) {
    const int status = app::run_leftover_sweep();
    flush_log();
    std::_Exit(status);
  }
  // Before anything else: a fork taken now copies no thread, lock or connection into the guardian.
  const Status guarded = platform::start_guardian();
  platform::prepare_process();
  runtime::set_pool_thread_start(platform::give_thread_a_signal_stack);
  if (!guarded) log_line(guarded.error().message);

  // First, while no other thread reads the environment (the guardian's watcher only waits for its end):
  // the token leaves the environment before anything can be started with it, and no log line ever shows it.
  std::optional<std::string> token_variable = config::take_flow_bridge_token_variable();
  config::prepare_settings_dir();
  config::remember_staging_folders();
  std::string token = config::resolve_flow_bridge_token(token_variable);
  token_variable.reset();
  add_log_secret(token);
  std::optional<std::string> output_dir = config::resolve_flow_output_dir();

  auto bridge_state = std::make_shared<bridge::FlowBridgeState>();
  bridge_state->config = bridge::FlowBridgeConfig{bridge::FLOW_BRIDGE_PORT, std::move(token), std::move(output_dir)};
  bridge::SharedFlowBridgeState hook_reference = bridge_state;

  const std::unique_ptr<platform::Dialogs> dialogs = platform::make_native_dialogs();
  shell::Builder builder;
  builder.events(&shell::page_events()).dialogs(dialogs.get()).resource_dir(proc::sidecar_dir());
  builder.commands(app::command_catalogue());
  builder.manage(std::make_shared<render::RenderingState>());
  builder.manage(std::make_shared<render::AiLongformSubtitlePreviewWorkerState>());
  builder.manage(std::move(bridge_state));
  builder.setup([reference = std::move(hook_reference)](shell::Application& app) mutable {
    setup_app(app, std::move(reference));
  });

  config::AppContext context = build_context_on_own_thread();
  std::unique_ptr<shell::Application> app = builder.build(std::move(context));
  if (auto ready = shell::init_window_system(); !ready) {
    fatal("error while running the application: " + ready.error().message);
  }

  shell::end_when_display_lost(end_program);
  end_program(shell::run_window(*app));
}

}  // namespace corvane

int main(int argc, char** argv) { return corvane::run(argc, argv); }
