// A real rsyslogd that a test starts with a configuration of its own: its
// own working directory, its own socket (never the system's /dev/log), and
// its output written to a file of its own, one line per message as
// "severity|facility|programname|procid|msg".
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace startup::testing {

// The rsyslogd program: on PATH, or in the system directories a user's
// PATH may lack. Empty when none is installed.
inline std::string RsyslogdPath() {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string p(path);
    for (std::size_t at = 0, end; at <= p.size(); at = end + 1) {
      end = p.find(':', at);
      if (end == std::string::npos) end = p.size();
      dirs.push_back(p.substr(at, end - at));
    }
  }
  for (const char* d : {"/usr/sbin", "/sbin"}) dirs.emplace_back(d);
  for (const auto& d : dirs) {
    const std::string candidate = d + "/rsyslogd";
    if (!d.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A TCP port on the loopback interface that nobody listens on now.
inline int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// One line rsyslogd wrote.
struct SyslogRecord {
  int severity = -1;
  std::string facility;
  std::string program;
  std::string pid;
  std::string msg;
};

class Rsyslogd {
 public:
  // extraConfig is added to the configuration after the socket input: more
  // inputs (imfile) whose messages go to the same output.
  explicit Rsyslogd(std::string extraConfig = "") : extra_(std::move(extraConfig)) {
    std::filesystem::create_directories(dir_ / "work");
    WriteText(dir_ / "rsyslog.conf", config());
  }
  ~Rsyslogd() { Stop(); }
  Rsyslogd(const Rsyslogd&) = delete;
  Rsyslogd& operator=(const Rsyslogd&) = delete;

  std::string Socket() const { return dir_ / "log.sock"; }
  std::string Output() const { return dir_ / "out.log"; }
  std::string Dir() const { return dir_.Path(); }

  // Starts the daemon and waits until its socket is there; false when it
  // did not come up within a generous bound.
  bool Start() {
    const std::string program = RsyslogdPath();
    if (program.empty()) return false;
    const std::string conf = dir_ / "rsyslog.conf", pidFile = dir_ / "rsyslogd.pid";
    const std::string log = dir_ / "rsyslogd.stderr";
    ::unlink(pidFile.c_str());
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a process with threads.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(program.c_str(), "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(), nullptr);
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    return waitFor([&] { return isSocket(Socket()); });
  }

  // Stops the daemon (it removes its socket) and waits for its end.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // The records written so far.
  std::vector<SyslogRecord> Records() const {
    std::vector<SyslogRecord> records;
    const std::string text = ReadText(Output()).value_or("");
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      records.push_back(parse(text.substr(at, end - at)));
    }
    return records;
  }

  // Waits until at least n records are there, or a generous bound passed.
  std::vector<SyslogRecord> AwaitRecords(std::size_t n) const {
    waitFor([&] { return Records().size() >= n; });
    return Records();
  }

  // The records of one program, once there are at least n of them or a
  // generous bound passed (the daemon records its own start too).
  std::vector<SyslogRecord> AwaitRecordsOf(const std::string& program, std::size_t n) const {
    std::vector<SyslogRecord> of;
    waitFor([&] {
      of.clear();
      for (auto& r : Records()) {
        if (r.program == program) of.push_back(std::move(r));
      }
      return of.size() >= n;
    });
    return of;
  }

  // What rsyslogd itself said, for a failing test's message.
  std::string Diagnostics() const { return ReadText(dir_ / "rsyslogd.stderr").value_or(""); }

 private:
  std::string config() const {
    return "global(workDirectory=\"" + (dir_ / "work") +
           "\")\n"
           "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
           "input(type=\"imuxsock\" Socket=\"" +
           Socket() +
           "\" RateLimit.Interval=\"0\")\n"
           "template(name=\"fields\" type=\"string\" "
           "string=\"%syslogseverity%|%syslogfacility-text%|%programname%|%procid%|%msg%\\n\")\n" +
           extra_ + "*.* action(type=\"omfile\" file=\"" + Output() + "\" template=\"fields\")\n";
  }

  static bool isSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }

  template <class Pred>
  static bool waitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static SyslogRecord parse(const std::string& line) {
    SyslogRecord r;
    std::vector<std::string> f;
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
      const std::size_t bar = line.find('|', at);
      if (bar == std::string::npos) return r;
      f.push_back(line.substr(at, bar - at));
      at = bar + 1;
    }
    r.severity = std::atoi(f[0].c_str());
    r.facility = f[1];
    r.program = f[2];
    r.pid = f[3];
    r.msg = line.substr(at);
    if (r.msg.starts_with(' ')) r.msg.erase(0, 1);  // the space after "ident[pid]:"
    return r;
  }

  TempDir dir_;
  std::string extra_;
  pid_t pid_ = -1;
};

}  // namespace startup::testing
