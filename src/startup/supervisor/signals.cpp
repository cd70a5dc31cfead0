#include "startup/supervisor/signals.hpp"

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

// The signals the supervisor takes to forward, fixed before any thread
// starts (PrepareSupervisorSignals); empty until then.
sigset_t taken;

struct sigaction originalPipe, originalChild;
bool recorded = false;

// Waits for the next signal of set; they are blocked in every thread, so
// they wait here.
int awaitSignal(const sigset_t& set) {
  int signo;
  do {
    signo = sigwaitinfo(&set, nullptr);
  } while (signo < 0 && errno == EINTR);
  return signo;
}

// The signals to forward and SIGCHLD.
sigset_t takenAndChild() {
  sigset_t set = taken;
  sigaddset(&set, SIGCHLD);
  return set;
}

bool isRealTime(int signo) { return signo >= SIGRTMIN && signo <= SIGRTMAX; }

bool startedIgnored(int signo) {
  struct sigaction current {};
  return sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

struct NamedSignal {
  int signo;
  const char* abbreviation;
  const char* meaning;
};

// Every signal but the real-time ones, named as the C library names them
// (kept here: not every C library offers sigabbrev_np, and strsignal's text
// depends on the locale).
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
    {SIGCHLD, "SIGCHLD", "child exited"},
    {SIGCONT, "SIGCONT", "continued"},
    {SIGSTOP, "SIGSTOP", "stopped (signal)"},
    {SIGTSTP, "SIGTSTP", "stopped"},
    {SIGTTIN, "SIGTTIN", "stopped (tty input)"},
    {SIGTTOU, "SIGTTOU", "stopped (tty output)"},
    {SIGURG, "SIGURG", "urgent I/O condition"},
    {SIGXCPU, "SIGXCPU", "CPU time limit exceeded"},
    {SIGXFSZ, "SIGXFSZ", "file size limit exceeded"},
    {SIGVTALRM, "SIGVTALRM", "virtual timer expired"},
    {SIGPROF, "SIGPROF", "profiling timer expired"},
    {SIGWINCH, "SIGWINCH", "window changed"},
    {SIGIO, "SIGIO", "I/O possible"},
    {SIGPWR, "SIGPWR", "power failure"},
    {SIGSYS, "SIGSYS", "bad system call"},
};

const NamedSignal* named(int signo) {
  for (const NamedSignal& s : kSignals) {
    if (s.signo == signo) return &s;
  }
  return nullptr;
}

}  // namespace

SignalUse UseOf(int signo) {
  switch (signo) {
    case SIGINT:
    case SIGTERM: return SignalUse::Stop;
    case SIGHUP:
    case SIGQUIT:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGPWR:
    case SIGWINCH:
    case SIGURG:
    case SIGIO:
    case SIGVTALRM:
    case SIGPROF:
    case SIGSTKFLT:
    case SIGCONT: return SignalUse::Forward;
    case SIGCHLD:
    case SIGPIPE: return SignalUse::Own;
    default: return isRealTime(signo) ? SignalUse::Forward : SignalUse::Default;
  }
}

void PrepareSupervisorSignals() {
  sigemptyset(&taken);
  for (int signo = 1; signo <= SIGRTMAX; ++signo) {
    switch (UseOf(signo)) {
      case SignalUse::Stop:
        signal(signo, SIG_DFL);
        sigaddset(&taken, signo);
        break;
      case SignalUse::Forward:
        if (!startedIgnored(signo)) sigaddset(&taken, signo);
        break;
      case SignalUse::Default:
      case SignalUse::Own: break;
    }
  }
  const sigset_t blocked = takenAndChild();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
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

std::string SignalName(int signo) {
  if (isRealTime(signo)) return "real-time signal " + std::to_string(signo - SIGRTMIN);
  if (const NamedSignal* s = named(signo)) return s->meaning;
  return "signal " + std::to_string(signo);
}

std::string CrashSignalName(int signo) {
  if (isRealTime(signo)) return "SIGRTMIN+" + std::to_string(signo - SIGRTMIN) + " (" + SignalName(signo) + ")";
  if (const NamedSignal* s = named(signo)) return std::string(s->abbreviation) + " (" + s->meaning + ")";
  return "signal " + std::to_string(signo);
}

int TakeWaitingSignal() {
  const timespec now{0, 0};
  int signo;
  do {
    signo = sigtimedwait(&taken, nullptr, &now);
  } while (signo < 0 && errno == EINTR);
  return signo > 0 ? signo : 0;
}

int AwaitSignalOrChild() {
  const sigset_t set = takenAndChild();
  const int signo = awaitSignal(set);
  return signo == SIGCHLD || signo < 0 ? 0 : signo;
}

int AwaitSignalFor(std::chrono::nanoseconds duration) {
  const auto s = std::chrono::floor<std::chrono::seconds>(duration);
  const timespec wait{static_cast<time_t>(s.count()), static_cast<long>((duration - s).count())};
  const int signo = sigtimedwait(&taken, nullptr, &wait);
  return signo > 0 ? signo : 0;
}

AfterSignal ForwardSignal(int signo, ChildCell& cell, log::Logger& logger) {
  // The line reaches the outputs before the child can answer the signal on
  // the console they share.
  logger.Debug("received signal: ", SignalName(signo));
  FlushSupervisorLines(logger);
  if (UseOf(signo) != SignalUse::Stop) {
    cell.Forward(signo);
    return AfterSignal::GoOn;
  }
  const ChildCell::AfterStop after = cell.Stop(signo);
  // The child, woken by the signal, may be waiting for this very processor
  // (the scheduler tends to wake a thread beside its waker); what is left
  // here (the end of the process) can wait for it.
  std::this_thread::yield();
  return after == ChildCell::AfterStop::AwaitChild ? AfterSignal::GoOn : AfterSignal::End;
}

void FlushSupervisorLines(log::Logger& logger) {
  logger.Core().Flush(std::chrono::steady_clock::now() + kLinesShownWithin);
}

base::Error StartSignalForwarding(ChildCell& cell, log::Logger& logger) {
  try {
    // Detached: the task either ends the process itself or is ended with it.
    std::thread([&cell, &logger] {
      for (;;) {
        if (ForwardSignal(awaitSignal(taken), cell, logger) == AfterSignal::End) log::Exit(0);
      }
    }).detach();
  } catch (const std::system_error& e) {
    return base::Error::New(std::string("signal forwarding task not started: ") + e.what());
  }
  return {};
}

}  // namespace startup
