// The catalogue of the program's 38 page commands.
#pragma once

#include "shell/dispatch.hpp"

namespace corvane::app {

// The table, in the order of the command list; built once, read-only afterwards.
shell::Catalogue command_catalogue();

}  // namespace corvane::app
