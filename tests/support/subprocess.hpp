// Runs a function in a forked child process, so that a test can observe
// decisions taken once per process or a process that ends itself.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "startup/base/fd.hpp"

namespace startup::testing {

struct ChildResult {
  int status = -1;      // exit status, or -1 when ended by a signal
  int signal = 0;       // the ending signal, or 0
  std::string output;   // what the child wrote to its standard output and error
  bool killed = false;  // ended by RunInChildUntil because it was overdue
};

// Runs body in a child whose standard output and error go to a pipe; the
// child ends with body's result unless body ends it first. overdue is asked
// every few milliseconds while the child runs, and the child is killed
// (SIGKILL) the first time it answers true, with every process it forked
// that is still there: the child leads a process group of its own.
inline ChildResult RunInChildUntil(const std::function<int()>& body, const std::function<bool()>& overdue) {
  base::Fd r, w;
  if (base::Pipe(r, w)) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(w.Get(), 1);
    dup2(w.Get(), 2);
    _exit(body());
  }
  w.Close();
  ChildResult result;
  char buf[4096];
  for (;;) {
    pollfd p{r.Get(), POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      const ssize_t n = read(r.Get(), buf, sizeof buf);
      if (n == 0) break;
      if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
    }
    if (!result.killed && overdue()) {
      setpgid(pid, pid);  // in case the child has not made its group yet
      kill(-pid, SIGKILL);
      result.killed = true;
    }
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
  }
  if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
  return result;
}

// The same for a body that ends by itself.
inline ChildResult RunInChild(const std::function<int()>& body) {
  return RunInChildUntil(body, [] { return false; });
}

// The same for a body that may hang: the child is killed once it has run
// for timeout. Its standard output is flushed after body.
inline ChildResult RunInChildWithin(const std::function<int()>& body, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return RunInChildUntil(
      [&] {
        const int status = body();
        std::fflush(stdout);
        return status;
      },
      [&] { return std::chrono::steady_clock::now() > deadline; });
}

// Waits for child pid, forked by the caller, and kills it (SIGKILL) once it
// has run for timeout; gives how it ended (output stays empty).
inline ChildResult WaitForChildWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ChildResult result;
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return result;
    if (!result.killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.killed = true;
    }
    usleep(2000);
  }
  if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
  return result;
}

// What a child did, for a test's message: "hung", or its status and
// signal, then its output.
inline std::string HowItEnded(const ChildResult& r) {
  return (r.killed ? "hung" : "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal)) + "\n" +
         r.output;
}

}  // namespace startup::testing
