#include "startup/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "log/exit.hpp"

namespace startup {

namespace {

// The pipe through which the handler passes signals on to the task.
int signalPipe = -1;  // the handler's end
int caughtPipe = -1;  // the task's end, until the task takes it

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

}  // namespace

void ChildCell::Clear() {
  std::unique_lock l(mu_);
  pid_ = 0;
  if (stopping_) waitForTheEnd(l);
}

void ChildCell::Forward(int signo) {
  std::lock_guard l(mu_);
  stopping_ = true;
  if (pid_ > 0) kill(pid_, signo);  // a failure is of no consequence: the supervisor ends
}

void ChildCell::waitForTheEnd(std::unique_lock<std::mutex>& l) {
  l.unlock();
  for (;;) pause();
}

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

base::Error CatchSignals() {
  base::Fd readEnd, writeEnd;
  if (base::Error err = base::Pipe(readEnd, writeEnd, O_NONBLOCK)) return err;
  // The task blocks on its read; only the handler's end is non-blocking.
  fcntl(readEnd.Get(), F_SETFL, 0);
  signalPipe = writeEnd.Release();
  caughtPipe = readEnd.Release();

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // Not restarted: the task's read returns on the signal and reads again,
  // which also serves runtimes that run handlers only between two calls
  // (ThreadSanitizer's does).
  sa.sa_flags = 0;
  sigfillset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Only the forwarding task takes these signals: the calling thread (and
  // every thread it starts later) blocks them, the task unblocks them, so
  // that a mask inherited with them blocked cannot keep them pending. One
  // that comes before the task runs stays pending until it does.
  const sigset_t forwarded = forwardedSignals();
  pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  return {};
}

base::Error StartSignalForwarding(ChildCell& cell, log::Logger& logger) {
  // Not caught (CatchSignals has reported why), or the task runs already.
  if (caughtPipe < 0) return {};
  const int fd = std::exchange(caughtPipe, -1);
  try {
    // Detached: the task either ends the process itself or is ended with it.
    std::thread([&cell, &logger, fd] {
      const sigset_t forwarded = forwardedSignals();
      pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
      const int signo = readSignal(fd);
      cell.Forward(signo);
      logger.Debug("received signal: ", SignalName(signo));
      log::Exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    // Without the task the signals take their default action again, so
    // that the supervisor can still be stopped.
    close(fd);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const sigset_t forwarded = forwardedSignals();
    pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
    return base::Error::New(std::string("signal forwarding: ") + e.what());
  }
  return {};
}

}  // namespace startup
