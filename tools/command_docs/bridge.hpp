// docs/bridge.md, the reference of the extension bridge.
#pragma once

#include <string>
#include <string_view>

namespace corvane::docs {

// `regenerate`: the command that writes the reference again, named in its head.
std::string bridge_markdown(std::string_view regenerate);

}  // namespace corvane::docs
