// The supervisor's decisions that depend on its inputs alone: the restart
// codes, the mode chosen by the command line, the pid file's name, and what
// follows the end of a child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "startup/base/error.hpp"
#include "startup/supervisor/exit_status.hpp"

namespace startup {

// The code used when the restart-code text names no valid code.
inline constexpr int kDefaultRestartCode = 124;

// Splits text at every ",", without trimming, and keeps each piece that is
// a decimal integer greater than 0, in order; {124} when none is.
std::vector<int> parseRestartCodes(std::string_view text);

// Whether status is one of the restart codes.
bool isExitCode(int status, const std::vector<int>& codes);

// Whether the arguments (after the program name) ask for one run of the
// child instead of supervision: a first argument that is not "service" and
// does not begin with "-", or "service" followed by anything but "run".
bool isSingleRun(const std::vector<std::string>& args);

// The part of mainExe before its first ".", with every run of characters
// other than ASCII letters, digits and "_" replaced by one "_".
std::string pidName(std::string_view mainExe);

// pidName(mainExe) followed by "_forked.pid".
std::string pidFileName(std::string_view mainExe);

// The status the supervisor ends with when the main program was ended by
// signal signo: 128 + its number, as a shell reports it.
inline constexpr int CrashStatus(int signo) { return 128 + signo; }

// What the supervisor does once a child has ended.
struct Decision {
  enum class Kind {
    Restart,        // pause, then start the child again
    RestartAtOnce,  // start the child again without a pause
    Exit,           // log "exit code: " and the code, and end with it
    Crashed,        // log the signal that ended the child at Error, and end with code
    EndQuietly,     // end with 0 and log nothing
  };
  Kind kind = Kind::EndQuietly;
  int code = 0;    // the status to end with, for Exit and Crashed
  int signal = 0;  // the signal that ended the child, for Crashed

  static Decision Exit(int code) { return {Kind::Exit, code, 0}; }
  static Decision Crashed(int signo) { return {Kind::Crashed, CrashStatus(signo), signo}; }
  bool operator==(const Decision&) const = default;
};

// The decision after a child ended with status (or after waiting for it
// failed with waitError): in single-run mode end quietly; after a failed
// wait start again at once; after an end by interrupt or terminate (an
// orderly stop, which may have reached the child from the terminal or an
// init system directly) end quietly; after an end by any other signal (a crash, or
// the kernel's out-of-memory killer) end with 128 + its number; after an
// exit with a restart code pause and start again; after any other exit end
// with its status. The check of the parent process comes on top of a
// restart.
Decision decide(const ExitStatus& status, const base::Error& waitError, bool singleRun,
                const std::vector<int>& restartCodes);

}  // namespace startup
