// What the POSIX spawn backend needs of the guardian: the program's end of its socket, and the records
// that hand it a process group and take one back. Neither side ever waits for the guardian: a record it
// cannot take at once (it is stopped and its socket is full, or it is gone) is not sent.
#pragma once

#include <cstdint>

namespace corvane::platform::guardian {

// One record per message on a sequenced-packet socket, so that a child and the program's threads may
// write at once without interleaving.
struct Record {
  std::int32_t hold;  // 1: hold the group, 0: let it go
  std::int32_t group;
};

// The other way, once: why the guardian gave up (a call of its own failed), sent just before it exits with
// FAILED_STATUS.
enum class Call : std::int32_t { poll = 1, recv = 2 };
struct Failure {
  Call call;
  std::int32_t error;  // the call's errno
};
inline constexpr int FAILED_STATUS = 2;

// The program's end of the socket; -1 when there is no guardian, or once its end was seen.
int socket_descriptor();

// Code that runs in a child sharing our memory (see posix.spawn.cpp): straight system calls only, and no
// instrumentation of a sanitizer, whose bookkeeping is the thread's that started the child.
#define CORVANE_CHILD_SIDE __attribute__((no_sanitize("address", "thread", "undefined")))

// Async-signal-safe: the spawn backend calls it in a child that shares our memory, before that child runs
// its program. 0 when the record was sent, otherwise the error: EAGAIN while the guardian takes none.
int send_record(int socket, bool hold, int group);

// Tests, before start_guardian: the guardian it forks finds `call` failing with `error` once it has taken
// `records` records, as it would if the system failed it.
void fail_in_guardian_for_test(Call call, int records, int error);

}  // namespace corvane::platform::guardian
