#include "startup/start.hpp"

#include <sys/types.h>

#include <string>
#include <thread>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/path.hpp"
#include "log/default.hpp"
#include "log/exit.hpp"
#include "log/target_console.hpp"
#include "startup/child.hpp"
#include "startup/log_file.hpp"
#include "startup/main_process.hpp"
#include "startup/rules.hpp"
#include "startup/signals.hpp"

namespace startup {

namespace {

// What one run of Start works with.
struct Run {
  explicit Run(ChildCell& c) : cell(c) {}
  std::string mainExe;
  std::vector<int> restartCodes;
  std::string baseDir;
  std::string pidDir;
  bool singleRun = false;
  ChildSpec child;
  ChildCell& cell;
};

// What follows a launch cycle.
enum class Next { Restart, RestartAtOnce, Return };

// Logs err at Fatal through logger, which ends the process with status 2.
// Should the logger's core be closed, the call returns and the process
// still ends here.
[[noreturn]] void fatal(log::Logger& logger, const base::Error& err) {
  logger.Fatal(err);
  log::Exit(2);
}

// The directory of the supervisor's executable, links resolved; a failure
// is Fatal through the default logger.
std::string baseDirectory() {
  auto [exe, err] = base::Executable();
  if (err) fatal(log::Default(), err);
  auto [resolved, linkErr] = base::EvalSymlinks(exe);
  if (linkErr) fatal(log::Default(), linkErr);
  return base::Dir(resolved);
}

std::string joinedWithSpaces(const std::vector<std::string>& texts) {
  std::string s;
  for (const auto& t : texts) {
    if (!s.empty()) s += ' ';
    s += t;
  }
  return s;
}

void writePidFile(const Run& run, pid_t pid) {
  // A failure is ignored: the pid file is a convenience for operators.
  base::WriteFile(base::Join({run.pidDir, pidFileName(run.mainExe)}), std::to_string(pid), 0644);
}

// One launch cycle: start the child, write the pid file, wait, decide.
Next launchCycle(Run& run, log::Logger& logger) {
  run.child.env = Environment();
  auto [pid, err] = run.cell.StartChild([&] { return StartChild(run.child); });
  if (err) fatal(logger, err);
  writePidFile(run, pid);
  // Started once the first child runs, so that the child does not wait for
  // a new thread; a signal caught meanwhile waits for the task.
  if (base::Error fwdErr = StartSignalForwarding(run.cell, logger)) logger.Error(fwdErr);
  auto [status, waitErr] = WaitEnded(pid);
  run.cell.Clear();
  if (!waitErr) Reap(pid);
  if (run.singleRun) return Next::Return;
  if (waitErr) {
    logger.Error(waitErr);
    return Next::RestartAtOnce;
  }
  if (!status.exited) return Next::Return;
  if (isExitCode(status.code, run.restartCodes) && !underMainProcess(run.mainExe, logger)) return Next::Restart;
  logger.Info("exit code: ", status.code);
  log::Exit(status.code);
}

// The settings of a run, the base directory, the log file and the child's
// command line, in the order the supervisor takes them.
void prepare(Run& run, std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args,
             log::Logger& logger) {
  run.mainExe = std::string(mainExe);
  run.restartCodes = parseRestartCodes(restartCodes);
  run.baseDir = baseDirectory();
  AddLogFile(logger, run.baseDir);
  run.pidDir = base::Join({run.baseDir, "data/pid"});
  run.child.path = base::Join({run.baseDir, mainExe});
  run.child.args.push_back(run.child.path);
  run.child.args.insert(run.child.args.end(), args.begin(), args.end());
  run.child.dir = run.baseDir;
  run.singleRun = isSingleRun(args);
}

}  // namespace

log::Logger& SupervisorLogger() {
  // Made closed, with its console target and synchronous dispatch, and
  // opened once, when the log file joins it (AddLogFile): each change to an
  // open core is a round trip to its dispatcher, which a start pays for.
  // Never destroyed: see log::Exit.
  static log::Logger* logger = [] {
    auto* l = new log::Logger("startup");
    l->Core().Targets.push_back(log::NewConsoleTarget());
    l->Sync();
    return l;
  }();
  return *logger;
}

void Start(std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args) {
  PrepareSupervisorSignals();
  log::Logger& logger = SupervisorLogger();
  // Shared with the signal-forwarding task, which outlives this call.
  static auto* cell = new ChildCell;
  Run run(*cell);
  prepare(run, mainExe, restartCodes, args, logger);
  logger.Debug(joinedWithSpaces(run.child.args));
  if (base::Error err = CatchSignals()) logger.Error(err);
  base::MkdirAll(run.pidDir, 0777);  // a failure is ignored

  for (Next next = Next::RestartAtOnce;;) {
    if (next == Next::Restart) std::this_thread::sleep_for(kRestartPause);
    next = launchCycle(run, logger);
    if (next == Next::Return) return;
  }
}

}  // namespace startup
