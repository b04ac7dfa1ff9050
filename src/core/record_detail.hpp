// Pieces of the record reader shared with the argument reader; not for use elsewhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace corvane::json::detail {

// A reading fault and where it was met (0/0 for values without positions).
struct Fault {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};

// The mismatch text of a non-null value against a scalar type (string, boolean, integers, f64), or
// nothing when it fits.
std::optional<std::string> check_scalar(FieldType type, const Node& node);

// Reads `node` into `out`; the first fault ends the reading.
std::optional<Fault> read_record(const RecordSpec& spec, const Node& node, Record& out);

}  // namespace corvane::json::detail
