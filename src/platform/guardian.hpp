// The guardian: a small process that outlives the program by a moment, so that children end with the
// program however it ends, a kill -9 or a crash included, when no code of the program runs any more.
#pragma once

#include "core/result.hpp"

namespace corvane::platform {

// Main thread, first thing in main, while the process has one thread and no other descriptor of its
// own: forks the guardian, and a thread that waits for its end, with every signal blocked. Every child
// start_process starts is handed to it before the child runs its program, and taken back before the child
// is reaped; when the program is gone (its end of the guardian's socket closes, whatever the cause) the
// guardian kills each process group it still holds and exits. A call of its own that fails ends it too,
// with a status of its own: while the program runs it then ends no group (it cannot know which should
// end). The guardian never holds a start: a child it cannot take at once (it is stopped and its socket is
// full) is started without it, and so is every child after its end, which is logged with its cause.
// Without a guardian (it could not be started) children are started all the same.
Status start_guardian();

}  // namespace corvane::platform
