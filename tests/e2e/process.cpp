#include "e2e/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "startup/base/fd.hpp"

extern char** environ;

namespace startup::e2e {

namespace {

std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (const auto& t : texts) p.push_back(const_cast<char*>(t.c_str()));
  p.push_back(nullptr);
  return p;
}

// The numeric names in a directory of the process table.
std::vector<int> numbersIn(const std::string& path) {
  std::vector<int> numbers;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') numbers.push_back(std::atoi(e->d_name));
  }
  closedir(dir);
  return numbers;
}

// The descriptors open in the calling process.
std::vector<int> openDescriptors() { return numbersIn("/proc/self/fd"); }

// The fields of a stat line after the command name: [0] is the state,
// [1] the parent, [11] and [12] the user and system time in clock ticks.
std::vector<std::string> statFields(pid_t pid) {
  auto [stat, err] = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (err || close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// The steps of SpawnOptions::mounts (kFirstMount + i for mount i),
// pidNamespace and controllingTerminal, as the child reports a failure.
enum Step {
  kExec = 0,
  kUnshare = 1,
  kPrivate = 2,
  kFirstMount = 3,
  kTerminal = -1,
  kUnsharePid = -2,
  kForkPid = -3,
  kDeathSignal = -4,
  kMountProc = -5,
  kProcessLimit = -6,
  kUser = -7,
};

// In the child between fork and exec: a mount namespace of its own, every
// mount private, then the mounts. Gives 0, or the errno of the step that
// failed, which it names in step.
int makeMounts(const std::vector<Mount>& mounts, int& step) {
  step = kUnshare;
  if (unshare(CLONE_NEWNS) != 0) return errno;
  step = kPrivate;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const Mount& m = mounts[i];
    step = kFirstMount + static_cast<int>(i);
    if (mount(m.source.empty() ? nullptr : m.source.c_str(), m.target.c_str(),
              m.type.empty() ? nullptr : m.type.c_str(), m.flags, m.data.empty() ? nullptr : m.data.c_str()) != 0) {
      return errno;
    }
  }
  step = kExec;
  return 0;
}

// In the child between fork and exec: passes on how the program ended,
// once it has, as the process's own end.
[[noreturn]] void passOnTheEndOf(pid_t program) {
  int status = 0;
  while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// In the child between fork and exec: a new PID namespace and a mount
// namespace, every mount private; a fork, whose child is PID 1 there and
// mounts /proc for it, while the parent stays behind to pass its end on
// (closing its copy of errorFd, so that only the program reports). Gives 0
// in the namespace's first process, or the errno of the step that failed,
// which it names in step.
int enterPidNamespace(int& step, int errorFd) {
  step = kUnsharePid;
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return errno;
  step = kPrivate;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  step = kForkPid;
  const pid_t program = fork();
  if (program < 0) return errno;
  if (program > 0) {
    close(errorFd);
    passOnTheEndOf(program);
  }
  step = kDeathSignal;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
  step = kMountProc;
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return errno;
  step = kExec;
  return 0;
}

base::Error spawnError(const SpawnOptions& options, int step, int e) {
  switch (step) {
    case kExec: return base::Error::System("exec", options.argv[0], e);
    case kUnshare: return base::Error::System("unshare CLONE_NEWNS", "", e);
    case kPrivate: return base::Error::System("mount MS_PRIVATE", "/", e);
    case kTerminal: return base::Error::System("ioctl TIOCSCTTY", options.controllingTerminal, e);
    case kUnsharePid: return base::Error::System("unshare CLONE_NEWPID|CLONE_NEWNS", "", e);
    case kForkPid: return base::Error::System("fork", "", e);
    case kDeathSignal: return base::Error::System("prctl PR_SET_PDEATHSIG", "", e);
    case kMountProc: return base::Error::System("mount proc", "/proc", e);
    case kProcessLimit: return base::Error::System("setrlimit RLIMIT_NPROC", "", e);
    case kUser: return base::Error::System("setgroups, setgid or setuid", std::to_string(*options.user), e);
    default: break;
  }
  const std::size_t i = static_cast<std::size_t>(step - kFirstMount);
  return base::Error::System("mount", i < options.mounts.size() ? options.mounts[i].target : "?", e);
}

base::Result<base::Fd> openStream(const std::string& path, int flags) {
  if (path.empty()) return base::OpenFile("/dev/null", flags);
  return base::OpenFile(path, flags | O_CREAT | O_APPEND, 0644);
}

// In the child between fork and exec, last of all: the process limit and
// the user. Gives 0, or the errno of the step that failed, which it names
// in step.
int becomeUser(const SpawnOptions& options, int& step) {
  if (options.processLimit) {
    step = kProcessLimit;
    const rlimit limit{*options.processLimit, *options.processLimit};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return errno;
  }
  if (options.user) {
    step = kUser;
    if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0) return errno;
  }
  step = kExec;
  return 0;
}

// In the child between fork and exec: makes fd the descriptor target,
// inheritable.
void install(int fd, int target) {
  if (fd == target) {
    fcntl(target, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

ProcessEnd decode(int status) {
  if (WIFEXITED(status)) return ProcessEnd::Exited(WEXITSTATUS(status));
  return ProcessEnd::Signaled(WTERMSIG(status));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ProcessEnd& end) {
  if (end.exited) return out << "exited with " << end.code;
  return out << "ended by signal " << end.signal << " (" << strsignal(end.signal) << ")";
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      end_(std::move(other.end_)),
      cpuTime_(other.cpuTime_),
      marker_(std::move(other.marker_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    end_ = std::move(other.end_);
    cpuTime_ = other.cpuTime_;
    marker_ = std::move(other.marker_);
  }
  return *this;
}

base::Result<Process> Process::Spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return {{}, base::Error::New("spawn: no program")};
  // Everything the child needs is made here: between fork and exec it only
  // makes system calls.
  std::vector<char*> argv = pointersTo(options.argv);
  std::vector<char*> envp = pointersTo(options.env);
  auto [in, inErr] = base::OpenFile("/dev/null", O_RDONLY);
  if (inErr) return {{}, inErr};
  auto [out, outErr] = openStream(options.stdoutPath, O_WRONLY);
  if (outErr) return {{}, outErr};
  if (options.stdoutBroken) {
    base::Fd unread;
    if (base::Error e = base::Pipe(unread, out)) return {{}, e};
  }
  if (options.stdoutDescriptor >= 0) {
    out = base::Fd(fcntl(options.stdoutDescriptor, F_DUPFD_CLOEXEC, 3));
    if (!out) return {{}, base::Error::FromErrno("fcntl F_DUPFD_CLOEXEC")};
  }
  auto [err, errErr] = openStream(options.stderrPath, O_WRONLY);
  if (errErr) return {{}, errErr};
  if (!options.controllingTerminal.empty()) {
    auto [tty, ttyErr] = base::OpenFile(options.controllingTerminal, O_RDWR | O_NOCTTY);
    if (ttyErr) return {{}, ttyErr};
    in = std::move(tty);
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int s : options.blockedSignals) sigaddset(&blocked, s);
  for (int s : options.pendingSignals) sigaddset(&blocked, s);
  std::vector<std::pair<base::Fd, int>> inherited;
  for (const auto& [number, path] : options.inheritedFiles) {
    auto [fd, openErr] = openStream(path, O_WRONLY);
    if (openErr) return {{}, openErr};
    inherited.emplace_back(std::move(fd), number);
  }
  struct sigaction dflt {
  }, ignore{};
  dflt.sa_handler = SIG_DFL;
  ignore.sa_handler = SIG_IGN;
  base::Fd errRead, errWrite;
  if (base::Error e = base::Pipe(errRead, errWrite)) return {{}, e};
  const std::vector<int> fds = openDescriptors();

  const pid_t pid = fork();
  if (pid < 0) return {{}, base::Error::FromErrno("fork")};
  if (pid == 0) {
    // The step that failed and its errno.
    int report[2] = {kExec, 0};
    if (options.controllingTerminal.empty()) {
      setpgid(0, 0);
    } else if (setsid() < 0 || ioctl(in.Get(), TIOCSCTTY, 0) != 0) {
      report[0] = kTerminal;
      report[1] = errno;
    }
    umask(options.umask);
    install(in.Get(), 0);
    install(out.Get(), 1);
    install(err.Get(), 2);
    for (int fd : fds) {
      if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (const auto& [fd, number] : inherited) install(fd.Get(), number);
    for (int fd : options.closedStreams) close(fd);
    for (int s = 1; s < 32; ++s) sigaction(s, &dflt, nullptr);
    for (int s : options.ignoredSignals) sigaction(s, &ignore, nullptr);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    for (int s : options.pendingSignals) kill(getpid(), s);
    if (report[1] == 0 && options.pidNamespace) report[1] = enterPidNamespace(report[0], errWrite.Get());
    if (report[1] == 0 && !options.mounts.empty()) report[1] = makeMounts(options.mounts, report[0]);
    if (report[1] == 0) report[1] = becomeUser(options, report[0]);
    if (report[1] == 0) {
      if (chdir(options.cwd.c_str()) != 0) {
        report[1] = errno;
      } else {
        execve(argv[0], argv.data(), envp.data());
        report[1] = errno;
      }
    }
    while (write(errWrite.Get(), report, sizeof report) < 0 && errno == EINTR) {
    }
    _exit(127);
  }

  Process process;
  process.pid_ = pid;
  errWrite.Close();
  int report[2] = {kExec, 0};
  ssize_t n;
  do {
    n = read(errRead.Get(), report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof report)) {
    process.Wait(std::chrono::seconds(5));
    return {{}, spawnError(options, report[0], report[1])};
  }
  return {std::move(process), {}};
}

Process Process::Adopt(pid_t pid, std::string marker) {
  Process process;
  process.pid_ = pid;
  process.marker_ = std::move(marker);
  return process;
}

std::optional<ProcessEnd> Process::Wait(std::chrono::milliseconds timeout) {
  if (end_ || pid_ <= 0) return end_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Waited for without reaping first, so that the process table still
    // shows the processor time of the process alone (a reaped process's
    // usage would include that of every child it reaped).
    siginfo_t info{};
    const int r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) {
      cpuTime_ = CpuTimeOf(pid_);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      end_ = decode(status);
      return end_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    SleepFor(std::chrono::milliseconds(5));
  }
}

void Process::Kill() {
  if (pid_ <= 0 || end_) return;
  if (!marker_.empty() && !CommandLineContains(pid_, marker_)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) end_ = decode(status);
}

bool IsRunning(pid_t pid) {
  if (pid <= 0) return false;
  auto [stat, err] = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (err) return false;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

pid_t ParentOf(pid_t pid) {
  auto [stat, err] = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (err || close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

bool CommandLineContains(pid_t pid, const std::string& text) {
  if (pid <= 0) return false;
  auto [cmdline, err] = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  return !err && cmdline.find(text) != std::string::npos;
}

std::map<std::string, std::string> StatusOf(pid_t pid, pid_t tid) {
  std::string path = "/proc/" + std::to_string(pid);
  if (tid > 0) path += "/task/" + std::to_string(tid);
  std::map<std::string, std::string> status;
  std::istringstream in(base::ReadFile(path + "/status").value);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    status[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return status;
}

long StatusNumber(const std::map<std::string, std::string>& status, const std::string& name) {
  const auto it = status.find(name);
  if (it == status.end() || it->second.empty() || it->second[0] < '0' || it->second[0] > '9') return -1;
  return std::strtol(it->second.c_str(), nullptr, 10);
}

std::vector<int> DescriptorsOf(pid_t pid) { return numbersIn("/proc/" + std::to_string(pid) + "/fd"); }

std::vector<pid_t> ThreadsOf(pid_t pid) { return numbersIn("/proc/" + std::to_string(pid) + "/task"); }

std::map<pid_t, char> ChildrenOf(pid_t pid) {
  std::map<pid_t, char> children;
  for (int other : numbersIn("/proc")) {
    const std::vector<std::string> fields = statFields(other);
    if (fields.size() > 1 && std::atoi(fields[1].c_str()) == pid) children[other] = fields[0][0];
  }
  return children;
}

std::vector<pid_t> ProcessesOf(uid_t uid) {
  std::vector<pid_t> found;
  for (int pid : numbersIn("/proc")) {
    std::istringstream ids(StatusOf(pid)["Uid"]);  // real, effective, saved, file system
    uid_t real = 0;
    if (ids >> real && real == uid) found.push_back(pid);
  }
  return found;
}

char StateOf(pid_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

std::optional<std::chrono::milliseconds> CpuTimeOf(pid_t pid) {
  const std::vector<std::string> fields = statFields(pid);
  if (fields.size() < 13) return std::nullopt;
  const long ticks = std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

base::Error BecomeSubreaper() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return base::Error::FromErrno("prctl PR_SET_CHILD_SUBREAPER");
  return {};
}

void SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace startup::e2e
