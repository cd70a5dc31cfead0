// Runs a function in a forked child process, so that a test can observe
// decisions taken once per process or a process that ends itself.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
// (SIGKILL) the first time it answers true.
inline ChildResult RunInChildUntil(const std::function<int()>& body, const std::function<bool()>& overdue) {
  base::Fd r, w;
  if (base::Pipe(r, w)) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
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
      kill(pid, SIGKILL);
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

}  // namespace startup::testing
