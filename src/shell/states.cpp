/*
 * Keeps one shared_ptr<void> per type_index; registering a type twice, or asking for one never
 * registered, prints a line to stderr and aborts.
 */
#include "shell/states.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvane::shell {

void StateRegistry::insert(std::type_index type, std::shared_ptr<void> state) {
  if (!states_.emplace(type, std::move(state)).second) {
    std::fputs("state for a type registered twice\n", stderr);
    std::abort();
  }
}

// The reference points into the map and stays valid until clear.
const std::shared_ptr<void>& StateRegistry::find(std::type_index type) const {
  auto it = states_.find(type);
  if (it == states_.end()) {
    std::fputs("state not managed\n", stderr);
    std::abort();
  }
  return it->second;
}

void StateRegistry::clear() { states_.clear(); }

}  // namespace corvane::shell
