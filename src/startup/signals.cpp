#include "startup/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "log/exit.hpp"

namespace startup {

namespace {

// The handler's end of the pipe; it lives as long as the process.
int signalPipe = -1;

sigset_t forwardedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

struct sigaction originalPipe, originalChild;
bool recorded = false;

void onSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  // Non-blocking: when the pipe is full, a signal is already waiting.
  [[maybe_unused]] ssize_t n = write(signalPipe, &b, 1);
  errno = saved;
}

int readSignal(int fd) {
  unsigned char b = 0;
  ssize_t n;
  do {
    n = read(fd, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? b : 0;
}

// The forwarding task's stack for the handler, mapped with its pages present.
// The kernel writes the handler's frame (the processor's whole register
// state, some kilobytes with AVX-512) below the interrupted code's stack; on
// the task's own stack that reaches a page never touched, whose first touch
// is the slowest step between the signal and its forwarding. The size is the
// kernel's minimum for a frame and room for the handler's own. Without it (a
// failed mapping) the handler runs on the task's stack.
void giveHandlerItsStack() {
  const long page = sysconf(_SC_PAGESIZE);
  long min = sysconf(_SC_MINSIGSTKSZ);
  if (page <= 0) return;
  if (min <= 0) min = MINSIGSTKSZ;
  const std::size_t size = static_cast<std::size_t>((min + 2048 + page - 1) / page * page);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) return;
  stack_t st{};
  st.ss_sp = p;
  st.ss_size = size;
  if (sigaltstack(&st, nullptr) != 0) munmap(p, size);
}

// Without the task the signals take their default action again.
void uncatchSignals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  const sigset_t forwarded = forwardedSignals();
  pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
}

}  // namespace

void PrepareSupervisorSignals() {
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

base::Result<base::Fd> CatchSignals() {
  base::Fd readEnd, writeEnd;
  if (base::Error err = base::Pipe(readEnd, writeEnd, O_NONBLOCK)) return {{}, err};
  // The task blocks on its read; only the handler's end is non-blocking.
  fcntl(readEnd.Get(), F_SETFL, 0);
  signalPipe = writeEnd.Release();

  // Blocked here before the handler is in place, so that until the task
  // runs a signal waits, pending, for TakeCaughtSignal or the task. Every
  // thread started from now on inherits the mask; the task unblocks them,
  // so that a mask inherited with them blocked cannot keep them pending.
  const sigset_t forwarded = forwardedSignals();
  pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // Not restarted: the task's read returns on the signal and reads again,
  // which also serves runtimes that run handlers only between two calls
  // (ThreadSanitizer's does). On the alternate stack of the forwarding task,
  // when it has one.
  sa.sa_flags = SA_ONSTACK;
  sigfillset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return {std::move(readEnd), {}};
}

int TakeCaughtSignal() {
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

base::Error StartSignalForwarding(base::Fd caught, ChildCell& cell, log::Logger& logger) {
  try {
    // Detached: the task either ends the process itself or is ended with it.
    std::thread([&cell, &logger, caught = std::move(caught)] {
      giveHandlerItsStack();
      const sigset_t forwarded = forwardedSignals();
      pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
      ForwardSignal(readSignal(caught.Get()), cell, logger);
      log::Exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    uncatchSignals();
    return base::Error::New(std::string("signal forwarding: ") + e.what());
  }
  return {};
}

}  // namespace startup
