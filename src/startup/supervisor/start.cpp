#include "startup/supervisor/start.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "startup/base/directory.hpp"
#include "startup/base/path.hpp"
#include "startup/log/bounded_writer.hpp"
#include "startup/log/default.hpp"
#include "startup/log/target_console.hpp"
#include "startup/supervisor/child.hpp"
#include "startup/supervisor/log_file.hpp"
#include "startup/supervisor/main_process.hpp"
#include "startup/supervisor/pid_file.hpp"
#include "startup/supervisor/rules.hpp"
#include "startup/supervisor/signals.hpp"

namespace startup {

namespace {

// The status a Fatal line ends the process with.
constexpr int kFatalStatus = 2;

// How long a console (or a syslog daemon) that takes nothing holds a line
// up before the line is given up there.
constexpr std::chrono::seconds kConsolePatience{1};

// What one run of Start works with.
struct Run {
  explicit Run(ChildCell& c) : cell(c) {}
  std::string mainExe;
  std::vector<int> restartCodes;
  // The supervisor's directory, opened once: data/logs and data/pid are
  // reached from it.
  base::Directory base;
  std::optional<PidFile> pidFile;
  bool singleRun = false;
  ChildSpec child;
  ChildCell& cell;
  // Who takes the signals to forward once the first child runs: the
  // forwarding task, or the main flow where it waits (the task could not
  // start).
  enum class Forwarding { NotYet, Task, MainFlow } forwarding = Forwarding::NotYet;
  // The supervisor is PID 1 (of a PID namespace: a container's entry
  // point): it reaps every orphan the kernel hands it, and waits for the
  // child after interrupt or terminate (see ChildCell).
  bool init = false;
};

// The supervisor logger, category "startup": made closed, with its console
// target and synchronous dispatch, and opened once, when the log file joins
// it (AddLogFile), since each change to an open core is a round trip to its
// dispatcher. Nothing logs through it before. Never destroyed: the process
// ends through log::Exit while its dispatcher may still run.
//
// Its console and error writer wait at most kConsolePatience for a reader
// that does not read (a stuck journal or "| logger"): the supervisor must
// go on supervising, and its log file still gets every line.
log::Logger& supervisorLogger() {
  static log::Logger* logger = [] {
    auto* l = new log::Logger("startup");
    l->Core().Reconfigure([](log::CoreSettings& s) {
      auto console = log::NewConsoleTarget();
      console->Writer = log::BoundedStdout(kConsolePatience);
      s.Targets.push_back(std::move(console));
      s.ErrorWriter = log::BoundedStderr(kConsolePatience);
      s.syncMode = true;
      return true;
    });
    return l;
  }();
  return *logger;
}

// Logs err at Fatal through logger, which ends the process with status 2.
// Should the logger's core be closed, the call returns, and so does the
// status, for the caller to end with.
int fatal(log::Logger& logger, const base::Error& err) {
  logger.Fatal(err);
  return kFatalStatus;
}

// The directory of the supervisor's executable, links resolved; a failure
// is Fatal through the default logger.
base::Result<std::string> baseDirectory() {
  auto [exe, err] = base::Executable();
  if (err) return {{}, err};
  auto [resolved, linkErr] = base::EvalSymlinks(exe);
  if (linkErr) return {{}, linkErr};
  return {base::Dir(resolved), {}};
}

std::string joinedWithSpaces(const std::vector<std::string>& texts) {
  std::string s;
  for (const auto& t : texts) {
    if (!s.empty()) s += ' ';
    s += t;
  }
  return s;
}

// The settings of a run, the log file and the child's command line, in the
// order the supervisor takes them, once the base directory is known.
void prepare(Run& run, std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args,
             AddMoreTargets addMoreTargets, log::Logger& logger) {
  run.mainExe = std::string(mainExe);
  run.restartCodes = parseRestartCodes(restartCodes);
  AddLogFile(logger, run.base);
  if (addMoreTargets) addMoreTargets(logger, kConsolePatience);
  run.pidFile.emplace(run.base, "data/pid", pidFileName(run.mainExe));
  run.child.path = base::Join({run.base.Path(), mainExe});
  run.child.args.push_back(run.child.path);
  run.child.args.insert(run.child.args.end(), args.begin(), args.end());
  run.child.dir = run.base.Path();
  run.singleRun = isSingleRun(args);
}

// A pid file that cannot be written is said, and the child is supervised
// all the same: the pid file is a convenience for operators. The previous
// one is removed where that can be done, since it names another process.
void writePidFile(Run& run, pid_t pid, log::Logger& logger) {
  const PidFile::Written w = run.pidFile->Write(pid);
  if (!w.err) return;
  logger.Warn("pid file not written: ", w.err);
  if (w.staleRemoved) logger.Warn("stale pid file removed: ", run.pidFile->Path());
}

// Starts the child with the environment of this moment, once the lines
// logged before (its command line) have reached the outputs it shares.
base::Result<pid_t> startChild(Run& run, log::Logger& logger) {
  FlushSupervisorLines(logger);
  run.child.env = Environment();
  return run.cell.StartChild([&] { return StartChild(run.child); });
}

// Once the first child runs, the forwarding task starts (so that the child
// does not wait for a new thread); a signal that comes meanwhile waits for
// it, pending. Should the task not start (a limit on processes or threads),
// the main flow takes the signals where it waits: the main program stays
// supervised, and terminate still reaches it.
void forwardSignalsFromNowOn(Run& run, log::Logger& logger) {
  if (run.forwarding != Run::Forwarding::NotYet) return;
  run.forwarding = Run::Forwarding::Task;
  if (base::Error err = StartSignalForwarding(run.cell, logger)) {
    run.forwarding = Run::Forwarding::MainFlow;
    logger.Warn(err.Text() + "; signals are forwarded while the main program is waited for");
  }
}

// Takes a signal as the forwarding task would; false once the process is to
// end (with 0).
bool takeSignal(int signo, Run& run, log::Logger& logger) {
  return signo == 0 || ForwardSignal(signo, run.cell, logger) == AfterSignal::GoOn;
}

// The pause before a restart; false when interrupt or terminate came in it
// (the supervisor then ends with 0).
bool pauseBeforeRestart(Run& run, log::Logger& logger) {
  if (run.forwarding != Run::Forwarding::MainFlow) {
    std::this_thread::sleep_for(kRestartPause);
    return true;
  }
  const auto end = std::chrono::steady_clock::now() + kRestartPause;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    if (!takeSignal(AwaitSignalFor(end - now), run, logger)) return false;
  }
  return true;
}

// Waits for the child's end (see WaitEnded), taking the signals meanwhile
// when the main flow forwards them; nothing once the process is to end
// (with 0) without waiting for the child.
std::optional<base::Result<ExitStatus>> awaitEnd(Run& run, pid_t pid, log::Logger& logger) {
  if (run.forwarding != Run::Forwarding::MainFlow) return WaitEnded(pid, run.init);
  for (;;) {
    auto [ended, err] = EndedYet(pid, run.init);
    if (err) return base::Result<ExitStatus>{{}, err};
    if (ended) return base::Result<ExitStatus>{*ended, {}};
    if (!takeSignal(AwaitSignalOrChild(), run, logger)) return std::nullopt;
  }
}

// A restart when the supervisor's own parent is the main program would run
// a second instance of it: that parent is killed instead, and the
// supervisor ends with the child's status. Asked only before a restart.
Decision checkMainProcess(const ExitStatus& status, const Run& run, log::Logger& logger) {
  if (underMainProcess(run.mainExe, logger)) return Decision::Exit(status.code);
  return {Decision::Kind::Restart};
}

// Waits for the child to end and reaps it (as PID 1, every orphan that
// ends meanwhile too); gives how it ended, or why waiting failed. Once
// interrupt or terminate has been forwarded it gives nothing as PID 1, or
// when the main flow forwards (the supervisor then ends with 0), and
// otherwise never returns (see ChildCell::ClearOrAwaitTheEnd).
std::optional<base::Result<ExitStatus>> reapChild(Run& run, pid_t pid, log::Logger& logger) {
  std::optional<base::Result<ExitStatus>> ended = awaitEnd(run, pid, logger);
  if (!ended) return std::nullopt;
  const bool stopped = run.cell.ClearOrAwaitTheEnd();
  if (!ended->err) Reap(pid);
  if (stopped) return std::nullopt;
  return ended;
}

// Starts the child again and again, as the decision after each end says,
// and gives the status to end with: wait, decide, check the parent before a
// restart, act.
int superviseChild(Run& run, log::Logger& logger) {
  for (bool pause = false;;) {
    if (pause && !pauseBeforeRestart(run, logger)) return 0;
    auto [pid, err] = startChild(run, logger);
    if (err) return fatal(logger, err);
    forwardSignalsFromNowOn(run, logger);
    writePidFile(run, pid, logger);
    const std::optional<base::Result<ExitStatus>> ended = reapChild(run, pid, logger);
    if (!ended) return 0;
    const auto& [status, waitErr] = *ended;
    Decision next = decide(status, waitErr, run.singleRun, run.restartCodes);
    if (next.kind == Decision::Kind::Restart) next = checkMainProcess(status, run, logger);
    switch (next.kind) {
      case Decision::Kind::Restart: pause = true; break;
      case Decision::Kind::RestartAtOnce:
        logger.Error(waitErr);
        pause = false;
        break;
      case Decision::Kind::Exit: logger.Info("exit code: ", next.code); return next.code;
      case Decision::Kind::Crashed:
        logger.Error("main program ended by signal: ", CrashSignalName(next.signal));
        return next.code;
      case Decision::Kind::EndQuietly: return 0;
    }
  }
}

}  // namespace

int Start(std::string_view mainExe, std::string_view restartCodes, const std::vector<std::string>& args,
          AddMoreTargets addMoreTargets) {
  PrepareSupervisorSignals();
  log::Logger& logger = supervisorLogger();
  // Shared with the signal-forwarding task, which outlives this call.
  const bool init = getpid() == 1;
  static auto* cell = new ChildCell(init);
  Run run(*cell);
  run.init = init;
  auto [baseDir, dirErr] = baseDirectory();
  if (dirErr) return fatal(log::Default(), dirErr);
  run.base = base::Directory::Open(baseDir).value;  // a failure shows at each use
  prepare(run, mainExe, restartCodes, args, addMoreTargets, logger);
  logger.Debug(joinedWithSpaces(run.child.args));

  // A signal that came before the first child reaches none: it is logged
  // and dropped, and after interrupt or terminate no child starts.
  while (const int signo = TakeWaitingSignal()) {
    if (ForwardSignal(signo, run.cell, logger) == AfterSignal::End) return 0;
  }
  return superviseChild(run, logger);
}

}  // namespace startup
