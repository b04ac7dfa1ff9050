#include "config/api_scripts.hpp"

namespace corvane::config {

// The bodies come with the page bridge; an empty script is not injected.
std::string_view shell_api_script() { return {}; }
std::string_view shell_plugin_api_script() { return {}; }

}  // namespace corvane::config
