/*
 * Hands out the two global API scripts, each compiled in from an included text file, as views into
 * constant data.
 */
#include "config/api_scripts.hpp"

namespace corvane::config {

namespace {

constexpr std::string_view PAGE_API =
#include "page_api.js.inc"
    ;
constexpr std::string_view PAGE_SHELL =
#include "page_shell.js.inc"
    ;

}  // namespace

std::string_view shell_api_script() { return PAGE_API; }
std::string_view shell_plugin_api_script() { return PAGE_SHELL; }

}  // namespace corvane::config
