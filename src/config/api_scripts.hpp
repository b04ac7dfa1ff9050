// The two global API scripts of the window shell, in injection order: the page API, which defines the
// global API object, and the child-process plug-in's script, which adds its member to that object.
// They run at document start in the top frame of every page the window loads. The page API holds the
// placeholder INVOKE_KEY_PLACEHOLDER, which the window backend replaces with the run's invoke key.
#pragma once

#include <string_view>

namespace corvane::config {

inline constexpr std::string_view INVOKE_KEY_PLACEHOLDER = "__CORVANE_INVOKE_KEY__";

std::string_view shell_api_script();
std::string_view shell_plugin_api_script();

}  // namespace corvane::config
