#include "e2e/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/fd.hpp"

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

// The descriptors open in the calling process.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  }
  closedir(dir);
  return fds;
}

base::Result<base::Fd> openStream(const std::string& path, int flags) {
  if (path.empty()) return base::OpenFile("/dev/null", flags);
  return base::OpenFile(path, flags | O_CREAT | O_APPEND, 0644);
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
    : pid_(std::exchange(other.pid_, -1)), end_(std::move(other.end_)), marker_(std::move(other.marker_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    end_ = std::move(other.end_);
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
  auto [err, errErr] = openStream(options.stderrPath, O_WRONLY);
  if (errErr) return {{}, errErr};
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int s : options.blockedSignals) sigaddset(&blocked, s);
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
    setpgid(0, 0);
    umask(options.umask);
    install(in.Get(), 0);
    install(out.Get(), 1);
    install(err.Get(), 2);
    for (int fd : fds) {
      if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (int s = 1; s < 32; ++s) sigaction(s, &dflt, nullptr);
    for (int s : options.ignoredSignals) sigaction(s, &ignore, nullptr);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    int e = 0;
    if (chdir(options.cwd.c_str()) != 0) {
      e = errno;
    } else {
      execve(argv[0], argv.data(), envp.data());
      e = errno;
    }
    while (write(errWrite.Get(), &e, sizeof e) < 0 && errno == EINTR) {
    }
    _exit(127);
  }

  Process process;
  process.pid_ = pid;
  errWrite.Close();
  int e = 0;
  ssize_t n;
  do {
    n = read(errRead.Get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof e)) {
    process.Wait(std::chrono::seconds(5));
    return {{}, base::Error::System("exec", options.argv[0], e)};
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
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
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

base::Error BecomeSubreaper() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return base::Error::FromErrno("prctl PR_SET_CHILD_SUBREAPER");
  return {};
}

void SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace startup::e2e
