// Starting the main program as a child process and waiting for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "startup/base/error.hpp"
#include "startup/supervisor/exit_status.hpp"

namespace startup {

struct ChildSpec {
  std::string path;               // the program to run
  std::vector<std::string> args;  // its argument list, args[0] included
  std::vector<std::string> env;   // NAME=value texts
  std::string dir;                // its working directory
};

// Starts the child with the supervisor's standard streams, in the
// supervisor's process group, with default dispositions for the signals
// the supervisor handles and an empty signal mask. None of the
// supervisor's own descriptors reaches the child (every one is opened
// close-on-exec); descriptors the supervisor itself inherited open pass
// through, as they would through exec, since a parent may pass one on
// purpose. A program that cannot be executed is reported as an error (and
// the failed child is reaped).
base::Result<pid_t> StartChild(const ChildSpec& child);

// Waits until the child has ended, without reaping it, so that its id
// cannot be reused while the supervisor may still signal it. With
// reapOthers (the supervisor as PID 1, to which the kernel hands every
// orphan of its namespace), every other child that ends meanwhile is
// reaped; only the child's end is given.
base::Result<ExitStatus> WaitEnded(pid_t pid, bool reapOthers = false);

// The same without waiting: nothing while the child runs (every other
// child that has ended is reaped all the same, with reapOthers).
base::Result<std::optional<ExitStatus>> EndedYet(pid_t pid, bool reapOthers = false);

// Reaps an ended child.
void Reap(pid_t pid);

// The environment of the supervisor at this moment.
std::vector<std::string> Environment();

}  // namespace startup
