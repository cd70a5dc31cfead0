// How a child ended: an exit with a status, or a signal.
#pragma once

namespace startup {

struct ExitStatus {
  bool exited = false;  // ended by exit(status) rather than by a signal
  int code = 0;         // the exit status, 0 to 255, when exited
  int signal = 0;       // the ending signal otherwise

  static ExitStatus Exited(int code) { return {true, code, 0}; }
  static ExitStatus Signaled(int signal) { return {false, 0, signal}; }
};

}  // namespace startup
