// Helper of bench/footprint: the child that a supervisor runs, and the small
// tools the script needs to take its timings. Every time is CLOCK_MONOTONIC
// in nanoseconds, so stamps written by different processes compare directly.
//
// As the supervised child (the mode is argv[1], which begins with '-' so that
// the supervisor passes it on in supervised mode):
//   -sleep <stamp>   writes "<ns> <pid>" to <stamp>, the time taken as the
//                    first action; on SIGTERM writes the receipt time to
//                    <stamp>.term and exits 0; otherwise waits forever
//   -exit            exits 0 at once
//
// As a tool of the script:
//   launch <stamp> <program> [args...]   writes the time to <stamp>, execs program
//   signal <pid> <stamp>                 takes the time, sends SIGTERM to pid,
//                                        writes the time to <stamp>
//   await <file> <timeout-ms>            exits 0 once file exists, 1 on timeout
//   median                               reads integers, one a line, from stdin
//                                        and prints their median
//   repeat <warmup> <runs> <program> [args...]
//                                        runs program (output discarded) warmup
//                                        times untimed, then runs times timed,
//                                        and prints the median wall time in ns;
//                                        fails when a run does not exit with 0
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::int64_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return nanoseconds(t);
}

[[noreturn]] void fail(std::string_view what) {
  std::cerr << "footprint_probe: " << what;
  if (errno != 0) std::cerr << ": " << std::strerror(errno);
  std::cerr << '\n';
  std::exit(2);
}

// Writes text to path through a temporary file and a rename, so that a reader
// polling for path never sees it half written.
void writeStamp(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + temporary);
  const ssize_t n = write(fd, text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size())) fail("cannot write " + temporary);
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename " + temporary);
}

bool parseInteger(std::string_view s, std::int64_t& value) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

std::int64_t integerArgument(std::string_view s, std::string_view what) {
  std::int64_t value = 0;
  if (!parseInteger(s, value) || value < 0) {
    errno = 0;
    fail("not a count: " + std::string(what) + " '" + std::string(s) + "'");
  }
  return value;
}

// The middle value; for an even count the mean of the two middle values.
std::int64_t median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The receipt time of SIGTERM, taken in the handler. SIGTERM is blocked
// except inside sigsuspend, so the main flow reads it only after the handler ran.
timespec termReceived{};
volatile sig_atomic_t termSeen = 0;

void onTerm(int) {
  clock_gettime(CLOCK_MONOTONIC, &termReceived);
  termSeen = 1;
}

int sleepMode(std::int64_t started, const std::string& stamp) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &old);
  struct sigaction sa {};
  sa.sa_handler = onTerm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);

  writeStamp(stamp, std::to_string(started) + ' ' + std::to_string(getpid()) + '\n');
  sigset_t waiting = old;
  sigdelset(&waiting, SIGTERM);
  while (termSeen == 0) sigsuspend(&waiting);
  writeStamp(stamp + ".term", std::to_string(nanoseconds(termReceived)) + '\n');
  return 0;
}

int launchMode(const std::string& stamp, char** argv) {
  // The file is opened first so that only one write lies between the time
  // taken and the exec.
  const int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + stamp);
  const std::string text = std::to_string(now()) + '\n';
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("cannot write " + stamp);
  close(fd);
  execv(argv[0], argv);
  fail(std::string("cannot run ") + argv[0]);
}

int signalMode(std::int64_t pid, const std::string& stamp) {
  const std::int64_t sent = now();
  if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) fail("cannot signal " + std::to_string(pid));
  writeStamp(stamp, std::to_string(sent) + '\n');
  return 0;
}

int awaitMode(const std::string& path, std::int64_t timeoutMs) {
  const std::int64_t deadline = now() + timeoutMs * 1'000'000;
  const timespec pause{0, 1'000'000};
  struct stat st {};
  while (stat(path.c_str(), &st) != 0) {
    if (now() >= deadline) return 1;
    nanosleep(&pause, nullptr);
  }
  return 0;
}

int medianMode() {
  std::vector<std::int64_t> values;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::int64_t v = 0;
    if (!parseInteger(line, v)) {
      errno = 0;
      fail("not an integer: '" + line + "'");
    }
    values.push_back(v);
  }
  if (values.empty()) {
    errno = 0;
    fail("median of nothing");
  }
  std::cout << median(values) << '\n';
  return 0;
}

// One run of program with its output discarded; the wall time in ns.
std::int64_t timedRun(char** argv) {
  const std::int64_t start = now();
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  const std::int64_t elapsed = now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = 0;
    fail(std::string(argv[0]) + " did not exit with 0 (wait status " + std::to_string(status) + ")");
  }
  return elapsed;
}

int repeatMode(std::int64_t warmup, std::int64_t runs, char** argv) {
  if (runs == 0) {
    errno = 0;
    fail("repeat needs at least one run");
  }
  for (std::int64_t i = 0; i < warmup; ++i) timedRun(argv);
  std::vector<std::int64_t> times;
  for (std::int64_t i = 0; i < runs; ++i) times.push_back(timedRun(argv));
  std::cout << median(times) << '\n';
  return 0;
}

[[noreturn]] void usage() {
  std::cerr << "usage: footprint_probe -sleep <stamp> | -exit\n"
               "       footprint_probe launch <stamp> <program> [args...]\n"
               "       footprint_probe signal <pid> <stamp>\n"
               "       footprint_probe await <file> <timeout-ms>\n"
               "       footprint_probe median < values\n"
               "       footprint_probe repeat <warmup> <runs> <program> [args...]\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything else: the moment the child runs.
  const std::int64_t started = now();
  if (argc < 2) usage();
  const std::string_view mode = argv[1];
  if (mode == "-sleep" && argc == 3) return sleepMode(started, argv[2]);
  if (mode == "-exit" && argc == 2) return 0;
  if (mode == "launch" && argc >= 4) return launchMode(argv[2], argv + 3);
  if (mode == "signal" && argc == 4) return signalMode(integerArgument(argv[2], "pid"), argv[3]);
  if (mode == "await" && argc == 4) return awaitMode(argv[2], integerArgument(argv[3], "timeout"));
  if (mode == "median" && argc == 2) return medianMode();
  if (mode == "repeat" && argc >= 5) {
    return repeatMode(integerArgument(argv[2], "warmup"), integerArgument(argv[3], "runs"), argv + 4);
  }
  usage();
}
