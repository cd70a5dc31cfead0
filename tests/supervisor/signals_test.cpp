/*
 * Checks how signal numbers are sorted into uses and put into words, without raising a signal. The
 * first test walks the named signals, then the real-time range, and marks each number it meets;
 * whatever stays unmarked below SIGRTMIN must fall to Default. The second covers the longer names
 * given to crashes, which pair the signal's constant with its description.
 */
#include "startup/supervisor/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace startup {
namespace {

// Uses are compared as words so that a failure prints "Stop" against "Forward" rather than bare
// numbers; a value outside the enumeration gives "?", which matches no expected use.
const char* nameOf(SignalUse use) {
  switch (use) {
    case SignalUse::Stop: return "Stop";
    case SignalUse::Forward: return "Forward";
    case SignalUse::Default: return "Default";
    case SignalUse::Own: return "Own";
  }
  return "?";
}

// Every signal number the system has, with what the supervisor does with
// it and the name its Debug line gives it.
TEST(Signals, UseAndName) {
  struct {
    int signo;
    SignalUse use;
    const char* name;
  } cases[] = {
      {SIGHUP, SignalUse::Forward, "hangup"},
      {SIGINT, SignalUse::Stop, "interrupt"},
      {SIGQUIT, SignalUse::Forward, "quit"},
      {SIGILL, SignalUse::Default, "illegal instruction"},
      {SIGTRAP, SignalUse::Default, "trace/breakpoint trap"},
      {SIGABRT, SignalUse::Default, "aborted"},
      {SIGBUS, SignalUse::Default, "bus error"},
      {SIGFPE, SignalUse::Default, "floating point exception"},
      {SIGKILL, SignalUse::Default, "killed"},
      {SIGUSR1, SignalUse::Forward, "user defined signal 1"},
      {SIGSEGV, SignalUse::Default, "segmentation fault"},
      {SIGUSR2, SignalUse::Forward, "user defined signal 2"},
      {SIGPIPE, SignalUse::Own, "broken pipe"},
      {SIGALRM, SignalUse::Forward, "alarm clock"},
      {SIGTERM, SignalUse::Stop, "terminated"},
      {SIGSTKFLT, SignalUse::Forward, "stack fault"},
      {SIGCHLD, SignalUse::Own, "child exited"},
      {SIGCONT, SignalUse::Forward, "continued"},
      {SIGSTOP, SignalUse::Default, "stopped (signal)"},
      {SIGTSTP, SignalUse::Default, "stopped"},
      {SIGTTIN, SignalUse::Default, "stopped (tty input)"},
      {SIGTTOU, SignalUse::Default, "stopped (tty output)"},
      {SIGURG, SignalUse::Forward, "urgent I/O condition"},
      {SIGXCPU, SignalUse::Default, "CPU time limit exceeded"},
      {SIGXFSZ, SignalUse::Default, "file size limit exceeded"},
      {SIGVTALRM, SignalUse::Forward, "virtual timer expired"},
      {SIGPROF, SignalUse::Forward, "profiling timer expired"},
      {SIGWINCH, SignalUse::Forward, "window changed"},
      {SIGIO, SignalUse::Forward, "I/O possible"},
      {SIGPWR, SignalUse::Forward, "power failure"},
      {SIGSYS, SignalUse::Default, "bad system call"},
  };
  // Indexed by signal number. NSIG is one more than the highest signal, so SIGRTMAX still fits and
  // index 0 stays unused.
  bool seen[NSIG] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signo);
    EXPECT_STREQ(nameOf(UseOf(c.signo)), nameOf(c.use));
    EXPECT_EQ(SignalName(c.signo), c.name);
    seen[c.signo] = true;
  }
  // The real-time signals a program may use: every one is forwarded.
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
    SCOPED_TRACE(signo);
    EXPECT_STREQ(nameOf(UseOf(signo)), "Forward");
    // Numbered from SIGRTMIN, which the C library settles at run time, so the first is "real-time
    // signal 0" and no fixed table could list them.
    EXPECT_EQ(SignalName(signo), "real-time signal " + std::to_string(signo - SIGRTMIN));
    seen[signo] = true;
  }
  // Nothing else: the numbers the C library keeps for itself, and those
  // beyond.
  for (int signo : {0, -1, NSIG, NSIG + 1}) EXPECT_STREQ(nameOf(UseOf(signo)), "Default") << signo;
  // With glibc on Linux, SIGRTMIN is 34 and this leaves 32 and 33, which its threads use
  // internally.
  for (int signo = 1; signo < SIGRTMIN; ++signo) {
    if (!seen[signo]) {
      EXPECT_STREQ(nameOf(UseOf(signo)), "Default") << signo;
    }
  }
  // A number outside the range still gets a printable name, built from the number alone.
  EXPECT_EQ(SignalName(NSIG + 1), "signal " + std::to_string(NSIG + 1));
}

// A real-time signal is written as its offset from SIGRTMIN, in both halves of the name. A number
// without a constant gets the plain "signal N", with no parentheses.
TEST(Signals, CrashNames) {
  EXPECT_EQ(CrashSignalName(SIGSEGV), "SIGSEGV (segmentation fault)");
  EXPECT_EQ(CrashSignalName(SIGHUP), "SIGHUP (hangup)");
  EXPECT_EQ(CrashSignalName(SIGRTMIN + 2), "SIGRTMIN+2 (real-time signal 2)");
  EXPECT_EQ(CrashSignalName(NSIG + 1), "signal " + std::to_string(NSIG + 1));
}

}  // namespace
}  // namespace startup
