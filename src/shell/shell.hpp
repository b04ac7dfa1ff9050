// The application object of our window shell: the configuration record, the access rules, the command
// table, the managed states, the handle that command bodies get, and the one-shot setup hook. The window
// itself is the backend's (gtk.window.cpp).
#pragma once

#include <functional>
#include <memory>

#include "config/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatch.hpp"
#include "shell/states.hpp"

namespace corvane::shell {

class Application;
// Runs once on the event-loop thread, after the window exists and before its first page load.
using SetupHook = std::function<void(Application&)>;

class Application {
 public:
  Application(config::AppContext context, Catalogue commands, StateRegistry states, SetupHook setup);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const config::AppContext& context() const { return context_; }
  // The access rules come with the configuration record, built once with it.
  const config::AccessAuthority& access() const { return context_.access; }
  Catalogue commands() const { return commands_; }
  StateRegistry& states() { return states_; }
  AppHandle& handle() { return handle_; }

  // Event-loop thread. Calls the setup hook the first time only; the hook (and what it owns) is
  // dropped once it has run.
  void run_setup();

 private:
  config::AppContext context_;
  Catalogue commands_;
  StateRegistry states_;
  AppHandle handle_;
  SetupHook setup_;
};

class Builder {
 public:
  // Each state type once; a second registration of a type is fatal.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.manage(std::move(state));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& events(EventSink* sink);
  Builder& dialogs(platform::Dialogs* dialogs);
  Builder& resource_dir(std::filesystem::path dir);
  Builder& commands(Catalogue catalogue);

  // The application, owned by the caller for the rest of the process.
  std::unique_ptr<Application> build(config::AppContext context);

 private:
  StateRegistry states_;
  SetupHook setup_;
  EventSink* events_ = nullptr;
  platform::Dialogs* dialogs_ = nullptr;
  std::filesystem::path resource_dir_;
  Catalogue commands_;
};

}  // namespace corvane::shell
