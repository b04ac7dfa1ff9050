// Errors are values: a failing operation answers the exact text the page (or a log line) will show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

struct Error {
  std::string message;  // shown to the caller unchanged
  // The failure is a refusal of a path from outside (platform/walked_paths.hpp), not a fault of the
  // system or the media: the caller's answer says so instead of its generic failure text.
  bool refused = false;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error refuse(std::string message) { return Error{std::move(message), true}; }

// A command's failure text for a step, with the refusal that ended it as its reason: after ": " (or, for a
// text that ends a sentence, after a space), so that the user learns the path was refused rather than
// that the media is bad. The result stays a refusal.
inline Error with_cause(std::string_view failure, const Error& cause) {
  std::string text(failure);
  text += !text.empty() && text.back() == '.' ? " " : ": ";
  text += cause.message;
  return Error{std::move(text), cause.refused};
}

// A command's fixed failure text for a step that ended with `error`: with its cause when that is a
// refusal (with_cause); any other failure keeps the text alone, as the command has always answered it.
inline Error step_failure(std::string_view failure, const Error& error) {
  return error.refused ? with_cause(failure, error) : Error{std::string(failure)};
}

// A small stand-in for C++23 std::expected<T, E>, with its member names. E is Error unless a caller needs
// to tell kinds of failure apart (the HTTP client does).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace corvane
