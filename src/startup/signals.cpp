#include "startup/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include "startup/log/exit.hpp"

namespace startup {

namespace {

sigset_t forwardedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

struct sigaction originalPipe, originalChild;
bool recorded = false;

// Waits for the next interrupt or terminate signal; they are blocked in
// every thread, so they wait here.
int awaitSignal() {
  const sigset_t forwarded = forwardedSignals();
  int signo;
  do {
    signo = sigwaitinfo(&forwarded, nullptr);
  } while (signo < 0 && errno == EINTR);
  return signo;
}

// Without the task the signals take their default action.
void unblockSignals() {
  const sigset_t forwarded = forwardedSignals();
  pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
}

struct NamedSignal {
  int signo;
  const char* abbreviation;
  const char* meaning;
};

// The signals that end a program by default, named as the C library names
// them (kept here: not every C library offers sigabbrev_np).
constexpr NamedSignal kSignals[] = {
    {SIGHUP, "SIGHUP", "hangup"},
    {SIGINT, "SIGINT", "interrupt"},
    {SIGQUIT, "SIGQUIT", "quit"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGTRAP, "SIGTRAP", "trace/breakpoint trap"},
    {SIGABRT, "SIGABRT", "aborted"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "floating point exception"},
    {SIGKILL, "SIGKILL", "killed"},
    {SIGUSR1, "SIGUSR1", "user defined signal 1"},
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGUSR2, "SIGUSR2", "user defined signal 2"},
    {SIGPIPE, "SIGPIPE", "broken pipe"},
    {SIGALRM, "SIGALRM", "alarm clock"},
    {SIGTERM, "SIGTERM", "terminated"},
    {SIGSTKFLT, "SIGSTKFLT", "stack fault"},
    {SIGXCPU, "SIGXCPU", "CPU time limit exceeded"},
    {SIGXFSZ, "SIGXFSZ", "file size limit exceeded"},
    {SIGVTALRM, "SIGVTALRM", "virtual timer expired"},
    {SIGPROF, "SIGPROF", "profiling timer expired"},
    {SIGIO, "SIGIO", "I/O possible"},
    {SIGPWR, "SIGPWR", "power failure"},
    {SIGSYS, "SIGSYS", "bad system call"},
};

}  // namespace

void PrepareSupervisorSignals() {
  const sigset_t forwarded = forwardedSignals();
  pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  struct sigaction ignore {
  }, dflt{};
  ignore.sa_handler = SIG_IGN;
  dflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &ignore, &originalPipe);
  sigaction(SIGCHLD, &dflt, &originalChild);
  recorded = true;
}

void RestoreChildSignals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (recorded) {
    sigaction(SIGPIPE, &originalPipe, nullptr);
    sigaction(SIGCHLD, &originalChild, nullptr);
  }
}

std::string_view SignalName(int signo) {
  switch (signo) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

std::string CrashSignalName(int signo) {
  for (const NamedSignal& s : kSignals) {
    if (s.signo == signo) return std::string(s.abbreviation) + " (" + s.meaning + ")";
  }
  return "signal " + std::to_string(signo);
}

int TakeWaitingSignal() {
  const sigset_t forwarded = forwardedSignals();
  const timespec now{0, 0};
  int signo;
  do {
    signo = sigtimedwait(&forwarded, nullptr, &now);
  } while (signo < 0 && errno == EINTR);
  return signo > 0 ? signo : 0;
}

void ForwardSignal(int signo, ChildCell& cell, log::Logger& logger) {
  cell.Forward(signo);
  // The child, woken by the signal, may be waiting for this very processor
  // (the scheduler tends to wake a thread beside its waker); what is left
  // here (a log line, the end of the process) can wait for it.
  std::this_thread::yield();
  logger.Debug("received signal: ", SignalName(signo));
}

base::Error StartSignalForwarding(ChildCell& cell, log::Logger& logger) {
  try {
    // Detached: the task either ends the process itself or is ended with it.
    std::thread([&cell, &logger] {
      ForwardSignal(awaitSignal(), cell, logger);
      log::Exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    unblockSignals();
    return base::Error::New(std::string("signal forwarding: ") + e.what());
  }
  return {};
}

}  // namespace startup
