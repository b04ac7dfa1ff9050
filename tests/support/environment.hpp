// Environment variables a test sets or removes, each put back as it was before the test first touched it.
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace corvane::test_support {

class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  ~SavedEnvironment() { restore(); }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value) {
    // Saving happens before the change, so the value recorded is the one from before this object
    // touched the variable.
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

  void restore() {
    for (const auto& [name, value] : saved_) {
      // A saved nullopt means the variable did not exist, so it is removed rather than set to
      // empty.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    saved_.clear();
  }

 private:
  void save(const std::string& name) {
    // Only the first touch of a name is recorded; a later set would otherwise save this object's
    // own value and restore that instead.
    if (saved_.count(name)) return;
    const char* value = ::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace corvane::test_support
