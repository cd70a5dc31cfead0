#include "startup/supervisor/main_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "startup/ps/process.hpp"

namespace startup {

bool underMainProcess(std::string_view mainExe, log::Logger& logger) {
  const pid_t ppid = getppid();
  // 0: the parent lies outside the supervisor's PID namespace (the
  // supervisor is PID 1 there); it is never looked up, nor signalled (a
  // kill of 0 would reach the supervisor's own process group).
  if (ppid <= 1) return false;
  auto [parent, err] = ps::FindProcess(static_cast<int>(ppid));
  if (err) {
    logger.Debug("ps.FindProcess: ", err);
    return false;
  }
  if (!parent) return false;
  const std::string name = parent->Executable();
  if (std::string_view(name).substr(name.rfind('/') + 1) != mainExe) return false;
  // A process id is its own handle here: getting one cannot fail, so the
  // "os.FindProcess: " message never occurs.
  if (kill(ppid, SIGKILL) != 0 && errno != ESRCH) {
    logger.Debug("proc.Kill: ", base::Error::FromErrno("kill"));
  }
  return true;
}

}  // namespace startup
