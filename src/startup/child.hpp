// Starting the main program as a child process and waiting for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace startup {

struct ChildSpec {
  std::string path;               // the program to run
  std::vector<std::string> args;  // its argument list, args[0] included
  std::vector<std::string> env;   // NAME=value texts
  std::string dir;                // its working directory
};

// How a child ended: an exit with a status, or a signal.
struct ExitStatus {
  bool exited = false;  // ended by exit(status) rather than by a signal
  int code = 0;         // the exit status, 0 to 255, when exited
  int signal = 0;       // the ending signal otherwise

  static ExitStatus Exited(int code) { return {true, code, 0}; }
  static ExitStatus Signaled(int signal) { return {false, 0, signal}; }
};

// Starts the child with the supervisor's standard streams, in the
// supervisor's process group, with default dispositions for the signals
// the supervisor handles and an empty signal mask. The child inherits no
// descriptor but 0, 1 and 2. A program that cannot be executed is reported
// as an error (and the failed child is reaped).
base::Result<pid_t> StartChild(const ChildSpec& child);

// Waits until the child has ended, without reaping it, so that its id
// cannot be reused while the supervisor may still signal it.
base::Result<ExitStatus> WaitEnded(pid_t pid);

// Reaps an ended child.
void Reap(pid_t pid);

// The environment of the supervisor at this moment.
std::vector<std::string> Environment();

}  // namespace startup
