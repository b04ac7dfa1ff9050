// The page API's own declarations in corvane.d.ts: the child events, the child options and CorvaneApi.
#pragma once

#include <string>

namespace corvane::docs {

// Refuses (throws) when the declarations and the page scripts the program injects name different members.
std::string page_api_typescript();

}  // namespace corvane::docs
