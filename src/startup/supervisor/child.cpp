#include "startup/supervisor/child.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "startup/base/fd.hpp"
#include "startup/supervisor/signals.hpp"

extern char** environ;

namespace startup {

namespace {

std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (const auto& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// Runs in the child between vfork and exec: only async-signal-safe calls,
// no allocation, no return.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp, const char* dir, int errorFd) {
  RestoreChildSignals();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  if (chdir(dir) != 0) {
    err = errno;
  } else {
    execve(path, argv, envp);
    err = errno;
  }
  while (write(errorFd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The errno the child reported, or 0 when the pipe closed on a successful exec.
int readChildError(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// How the child ended, once it has, without reaping it; nothing when
// options hold WNOHANG and it still runs. With reapOthers every other
// child that has ended is reaped meanwhile.
base::Result<std::optional<ExitStatus>> waitFor(pid_t pid, bool reapOthers, int options) {
  const idtype_t which = reapOthers ? P_ALL : P_PID;
  for (;;) {
    siginfo_t info{};
    if (waitid(which, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options) != 0) {
      if (errno == EINTR) continue;
      return {{}, base::Error::FromErrno("wait")};
    }
    if (info.si_pid == 0) return {};  // WNOHANG: none has ended
    // Another child is never signalled: it can be reaped at once.
    if (info.si_pid != pid) {
      Reap(info.si_pid);
      continue;
    }
    if (info.si_code == CLD_EXITED) return {ExitStatus::Exited(info.si_status), {}};
    return {ExitStatus::Signaled(info.si_status), {}};
  }
}

}  // namespace

base::Result<pid_t> StartChild(const ChildSpec& child) {
  std::vector<char*> argv = pointersTo(child.args);
  std::vector<char*> envp = pointersTo(child.env);
  base::Fd errRead, errWrite;
  if (base::Error err = base::Pipe(errRead, errWrite)) return {-1, err};

  // No handler of the supervisor may run in the child before exec.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // vfork: the child borrows the supervisor's memory until it has executed
  // the program (or failed to), which spares copying the page tables;
  // execChild changes nothing there that the supervisor reads afterwards
  // (errno aside) and never returns.
  const pid_t pid = vfork();
  if (pid == 0) execChild(child.path.c_str(), argv.data(), envp.data(), child.dir.c_str(), errWrite.Get());
  const int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return {-1, base::Error::System("fork/exec", child.path, forkErrno)};

  errWrite.Close();
  if (int err = readChildError(errRead.Get()); err != 0) {
    Reap(pid);
    return {-1, base::Error::System("fork/exec", child.path, err)};
  }
  return {pid, {}};
}

base::Result<ExitStatus> WaitEnded(pid_t pid, bool reapOthers) {
  auto [ended, err] = waitFor(pid, reapOthers, 0);
  return {ended.value_or(ExitStatus{}), err};
}

base::Result<std::optional<ExitStatus>> EndedYet(pid_t pid, bool reapOthers) {
  return waitFor(pid, reapOthers, WNOHANG);
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace startup
