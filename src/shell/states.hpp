// Managed states: one instance per type, registered at start-up before the window opens, each behind
// its own mutex inside the state record. A second registration of a type is fatal.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace corvane::shell {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    insert(std::type_index(typeid(T)), std::move(state));
  }
  // The state registered for T; registering happens before any command can run, so this never fails.
  template <class T>
  T& get() const {
    return *static_cast<T*>(find(std::type_index(typeid(T))).get());
  }
  void clear();

 private:
  void insert(std::type_index type, std::shared_ptr<void> state);
  const std::shared_ptr<void>& find(std::type_index type) const;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace corvane::shell
