/*
 * Builds an Application from the parts a Builder gathered and runs its setup hook at most once;
 * the handle that command bodies get points at the application's own state registry.
 */
#include "shell/shell.hpp"

namespace corvane::shell {

Application::Application(config::AppContext context, Catalogue commands, StateRegistry states, SetupHook setup)
    : context_(std::move(context)), commands_(commands), states_(std::move(states)), setup_(std::move(setup)) {
  // Set after states_ is moved in, so the handle points at the member, which lives as long as the
  // Application.
  handle_.states = &states_;
}

void Application::run_setup() {
  // Clearing setup_ before the call makes a second run_setup do nothing.
  SetupHook hook = std::move(setup_);
  setup_ = nullptr;
  if (hook) hook(*this);
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::events(EventSink* sink) {
  events_ = sink;
  return *this;
}

Builder& Builder::dialogs(platform::Dialogs* dialogs) {
  dialogs_ = dialogs;
  return *this;
}

Builder& Builder::resource_dir(std::filesystem::path dir) {
  resource_dir_ = std::move(dir);
  return *this;
}

Builder& Builder::commands(Catalogue catalogue) {
  commands_ = catalogue;
  return *this;
}

std::unique_ptr<Application> Builder::build(config::AppContext context) {
  auto app = std::make_unique<Application>(std::move(context), commands_, std::move(states_), std::move(setup_));
  app->handle().events = events_;
  if (dialogs_ != nullptr) app->handle().dialogs = dialogs_;
  app->handle().resource_dir = std::move(resource_dir_);
  return app;
}

}  // namespace corvane::shell
