// Not API: part of the logging library's machinery, not installed.
// Every live logging core of the process, for what is done to all of them:
// letting each deliver its lines before the process ends, make them
// durable and tell what it lost (FlushAll, EndAll), and
// carrying them through fork.
//
// Fork. When the first core is made, handlers are registered with
// pthread_atfork. Before a fork they first let every core's targets take
// the lines queued so far (FlushAll), waiting at most kForkFlushTimeout:
// the lines a program logged before fork() come before the child's. Then
// they hold every core (its lock, so that no
// reconfiguration is half done and no message half built; its dispatcher
// between two batches, every target flushed; its queue), the entry pool,
// local time and this registry (whose locks are base::ForkMutex), so that
// the child's copy of each is whole and no target there holds a line of
// the parent's. Meanwhile the forking thread
// counts as inside the library (inside.hpp), so that a fork handler of
// another part of the program that logs writes its line to standard error
// instead of waiting for the locks held. The parent then goes on as if
// nothing happened. In the child every lock and condition variable is made
// anew, each core forgets the parent's dispatcher thread and the entries
// queued at the fork (the parent writes them), takes the child's pid for
// its lines, and starts a dispatcher of its own at its next log call,
// opening or closing.
//
// A fork from inside the library (a target, an error writer or a value's
// String() that forks) cannot wait for the library, which waits for it:
// the handlers do nothing then, and the child may only exec or _exit, as
// POSIX asks of every child of a multi-threaded process.
#pragma once

#include <chrono>

namespace startup::log::internal {

class CoreMachinery;

// A core registers its machinery (core_machinery.hpp), through which the
// registry reaches it.
void RegisterCore(CoreMachinery* core);
void UnregisterCore(CoreMachinery* core);

// Flushes every core of the process (see coreLogger::Flush).
void FlushAll(std::chrono::steady_clock::time_point deadline);

// How long a fork waits for the lines queued before it: twice the syslog
// target's default patience (1 s), the longest a writer of the library
// waits by default, so that a daemon or reader that stopped reading
// delays a fork that long at most; past it the fork goes on, and the
// parent writes what is left after the fork.
inline constexpr std::chrono::seconds kForkFlushTimeout{2};
// Lets the targets of every core give their end-of-stream report, syncs
// included (see coreLogger::EndTargets).
void EndAll();

// In a forked child: an end that another thread of the parent had begun is
// not the child's (log::Exit).
void ForgetExitAfterFork();

}  // namespace startup::log::internal
