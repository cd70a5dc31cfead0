// Processes that an end-to-end test starts: spawned with a chosen
// environment, working directory, umask, streams and signal state, waited
// for with a time limit, and killed and reaped by pid when the test is done.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "startup/base/error.hpp"

namespace startup::e2e {

// How a process ended.
struct ProcessEnd {
  bool exited = false;  // by exit(code) rather than by a signal
  int code = 0;         // the exit status, when exited
  int signal = 0;       // the ending signal otherwise

  static ProcessEnd Exited(int code) { return {true, code, 0}; }
  static ProcessEnd Signaled(int signal) { return {false, 0, signal}; }
  bool operator==(const ProcessEnd&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ProcessEnd& end);

// The calling process's environment, as NAME=value texts.
std::vector<std::string> CurrentEnvironment();

// A mount made for a process before it executes (see SpawnOptions::mounts),
// with the arguments of mount(2). The target is looked up by the process
// itself, so "/proc/self" names its own entry in the process table.
struct Mount {
  std::string source;  // empty for a remount
  std::string target;
  std::string type;  // file system type; empty for a bind mount or a remount
  unsigned long flags = 0;
  std::string data;  // file system options, such as "size=16k"
};

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program run, by path
  std::vector<std::string> env = CurrentEnvironment();
  std::string cwd = "/";
  std::string stdoutPath;  // appended to; /dev/null when empty
  // Instead: a pipe whose reading end is closed, so that every write to
  // standard output fails (EPIPE, and SIGPIPE unless that is ignored).
  bool stdoutBroken = false;
  // Instead: this descriptor of the test's (the writing end of a pipe the
  // test holds and never reads, say), shared as a parent shares one.
  int stdoutDescriptor = -1;
  std::string stderrPath;  // appended to; /dev/null when empty
  // Standard streams (of 0, 1 and 2) the process starts with closed, as a
  // program started with `<&- >&-` does.
  std::vector<int> closedStreams;
  mode_t umask = 022;
  // The process starts with default dispositions and an empty signal mask,
  // except for these, and with no descriptor open but 0, 1 and 2 (standard
  // input is /dev/null). It leads a process group of its own.
  std::vector<int> ignoredSignals;
  std::vector<int> blockedSignals;
  // Sent to the process before it executes, while they are blocked (they
  // are added to blockedSignals): the program starts with them pending.
  std::vector<int> pendingSignals;
  // Descriptors the process inherits beyond 0, 1 and 2: each number is a
  // file opened for appending (created when missing) and left open across
  // exec, as a parent passes a descriptor on purpose.
  std::map<int, std::string> inheritedFiles;
  // When not empty, the process gets a mount namespace of its own in which
  // every mount is private (nothing it mounts is seen outside), and these
  // mounts are made there in order before it changes directory. Everything
  // it starts inherits them. A step that fails is reported by Spawn as an
  // error naming the step ("unshare", "mount" and the target) with its
  // errno, so that a test can tell a system without namespaces (EPERM,
  // ENOSYS) from a mistake.
  std::vector<Mount> mounts;
  // The program runs as PID 1 of a new PID namespace, with a mount
  // namespace of its own in which /proc shows that PID namespace, as under
  // `unshare --fork --pid --mount-proc` (root only). The process Spawn
  // gives is the one in between, which waits for it and ends as it ended;
  // the program is its only child (see ChildrenOf), and is killed (SIGKILL,
  // and every process of its namespace with it) should the one in between
  // end first. A failed step is reported like those of mounts.
  bool pidNamespace = false;
  // When not empty, a terminal (the slave side of a pseudo-terminal) that
  // becomes the controlling terminal of the process, and its standard
  // input: the process leads a new session rather than a process group.
  std::string controllingTerminal;
  // When set, the process runs as this user, with its group of the same
  // number and no supplementary groups (root only); it changes last, once
  // the mounts and namespaces are made.
  std::optional<uid_t> user;
  // When set, the most processes (threads included) its real user may have
  // (RLIMIT_NPROC), set before it changes user; not enforced for root.
  std::optional<rlim_t> processLimit;
};

// A process started by the test, or one it looks after. Dropping it kills
// the process (SIGKILL) and reaps it if it has not been waited for.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Kill(); }

  // Starts a child; an error when it cannot be executed.
  static base::Result<Process> Spawn(const SpawnOptions& options);
  // Looks after a process the test did not start itself (one that became
  // its child as an orphan, or one it only needs to kill). It is killed only
  // while its command line still contains marker, so that a reused pid is
  // never hit.
  static Process Adopt(pid_t pid, std::string marker);

  pid_t Pid() const { return pid_; }
  // Waits for the end up to timeout; nothing when the process is still
  // running then, or is not a child of the test.
  std::optional<ProcessEnd> Wait(std::chrono::milliseconds timeout);
  // Kills the process unless it has ended already, and reaps it.
  void Kill();
  // The processor time (user and system) the process used itself, without
  // its children, read when Wait saw it end.
  std::optional<std::chrono::milliseconds> CpuTime() const { return cpuTime_; }

 private:
  pid_t pid_ = -1;
  std::optional<ProcessEnd> end_;
  std::optional<std::chrono::milliseconds> cpuTime_;
  std::string marker_;  // for an adopted process: what its command line holds
};

// Whether a process with this id exists (a zombie counts as ended).
bool IsRunning(pid_t pid);

// The parent of process pid as the process table reports it; 0 when it
// cannot be read.
pid_t ParentOf(pid_t pid);

// Whether the command line of process pid contains text.
bool CommandLineContains(pid_t pid, const std::string& text);

// What the process table shows of a running process. A process that cannot
// be read gives empty answers.
//
// The lines of /proc/<pid>/status (or of one of its threads, tid), by name:
// "VmRSS" -> "1234 kB".
std::map<std::string, std::string> StatusOf(pid_t pid, pid_t tid = 0);
// The number in a status value such as "1234 kB"; -1 when there is none.
long StatusNumber(const std::map<std::string, std::string>& status, const std::string& name);
// The open descriptors of pid, from /proc/<pid>/fd.
std::vector<int> DescriptorsOf(pid_t pid);
// The thread ids of pid, from /proc/<pid>/task.
std::vector<pid_t> ThreadsOf(pid_t pid);
// The processes whose parent is pid, each with its state letter ('Z' for
// one that has ended and not been waited for).
std::map<pid_t, char> ChildrenOf(pid_t pid);
// The processes whose real user is uid.
std::vector<pid_t> ProcessesOf(uid_t uid);
// The state letter of process pid ('T' for a stopped one), or 0 when it
// cannot be read.
char StateOf(pid_t pid);
// The processor time (user and system) pid has used so far, from its stat
// line; nothing when it cannot be read.
std::optional<std::chrono::milliseconds> CpuTimeOf(pid_t pid);

// Makes the calling process the reaper of its descendants' orphans, so that
// a process whose parent has died can still be waited for.
base::Error BecomeSubreaper();

// Polls condition every few milliseconds until it holds or timeout passes;
// gives its last answer.
template <class Condition>
bool WaitUntil(std::chrono::milliseconds timeout, Condition condition);

void SleepFor(std::chrono::milliseconds duration);

template <class Condition>
bool WaitUntil(std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    SleepFor(std::chrono::milliseconds(5));
  }
}

}  // namespace startup::e2e
