// A value a test builds, read the way the page bridge reads a payload: the generic view of its text.
#pragma once

#include <stdexcept>
#include <utility>

#include "core/json.hpp"
#include "core/record.hpp"

namespace corvane::test_support {

inline json::Node generic_node(const Json& value) {
  auto node = json::parse_generic(json::dump(value));
  if (!node) throw std::runtime_error(node.error().message);
  return std::move(*node);
}

}  // namespace corvane::test_support
