// Logs the same lines through this project's logger and through the tools
// one would pick instead, side by side, in two configurations:
//
//   file     the file is the only output;
//   default  what a user gets by default: a console target on standard
//            output (pointed at /dev/null) plus the file target.
//
//   compare [lines] [repetitions] [only]
//   compare --once row configuration lines directory
//
// With only, just the rows whose names contain that text run (a ratio whose
// rows did not run is left out).
//
// Every run (one row, one configuration, one thread count, one processor
// mode, one repetition) is a fresh process: the parent forks a child, the
// child makes its logger, logs, counts the lines back from its directory
// and sends its figures over a pipe; nothing of one run (threads, heap,
// registries) reaches the next. Each run is made twice side by side: with
// the processors the parent has, and with the child and all its threads
// pinned to processor 0.
//
// --once logs lines from the main thread through the row whose name
// contains the text row, in this process, into directory/startup.log, and
// neither times nor checks anything: the subject of instruction counters
// (bench/callgrind-per-line), which read the file back themselves.
//
// Every line has the layout "pid|YYYY-mm-dd HH:MM:SS|Info|startup|exit code: N"
// and a line feed. The rows that build the line themselves (the write(2)
// floor, the fwrite ceiling, spdlog with a prebuilt line) build it as
// cheaply as the logger does: the pid read once per process, the time text
// made once per second per thread, the number appended with std::to_chars,
// all in a buffer each thread reuses.
#include <fcntl.h>
#include <sched.h>
#ifdef STARTUP_BENCH_QUILL
#include <quill/Backend.h>
#include <quill/Frontend.h>
#include <quill/LogMacros.h>
#include <quill/Logger.h>
#include <quill/sinks/ConsoleSink.h>
#include <quill/sinks/NullSink.h>
#include <quill/sinks/RotatingFileSink.h>
#endif
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "startup/base/time_format.hpp"
#include "startup/log/formatter.hpp"
#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace startup;

constexpr std::int64_t kMaxBytes = 100 * 1024 * 1024;
constexpr int kBackups = 30;
constexpr std::size_t kQueue = 1024;
constexpr int kSampleEvery = 8;
constexpr const char* kPattern = "%P|%Y-%m-%d %H:%M:%S|Info|%n|%v";
constexpr std::string_view kFileName = "startup.log";

enum class Config { File, Default };

const char* configName(Config c) { return c == Config::File ? "file" : "default"; }

const char* configText(Config c) {
  return c == Config::File ? "the file is the only output"
                           : "a console on standard output (/dev/null) plus the file, as a user gets by default";
}

enum class Row {
  OursQueued,
  OursSync,
  Quill,
  SpdlogAsyncPrebuilt,
  SpdlogAsyncPattern,
  SpdlogSync,
  WriteFloor,
  FwriteCeiling
};

// Quill's row only when its headers were given to the build.
constexpr Row kRows[] = {Row::OursQueued,
                         Row::OursSync,
#ifdef STARTUP_BENCH_QUILL
                         Row::Quill,
#endif
                         Row::SpdlogAsyncPrebuilt,
                         Row::SpdlogAsyncPattern,
                         Row::SpdlogSync,
                         Row::WriteFloor,
                         Row::FwriteCeiling};
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

const char* rowName(Row r) {
  switch (r) {
    case Row::OursQueued: return "startup queued (1024)";
    case Row::OursSync: return "startup synchronous";
    case Row::Quill: return "quill (bounded 64 KiB)";
    case Row::SpdlogAsyncPrebuilt: return "spdlog async (1024, prebuilt)";
    case Row::SpdlogAsyncPattern: return "spdlog async (1024, pattern)";
    case Row::SpdlogSync: return "spdlog sync";
    case Row::WriteFloor: return "write(2) per line";
    case Row::FwriteCeiling: return "buffered fwrite";
  }
  return "?";
}

// "pid|" of this process, made once in each child.
std::string pidPrefix;

// The line for i with its line feed, in a buffer of the calling thread
// that the next call reuses.
std::string_view lineFor(long i) {
  thread_local std::string line = [] {
    std::string s;
    s.reserve(128);
    return s;
  }();
  line.clear();
  line += pidPrefix;
  log::AppendLineTime(line, base::Clock::now());
  line += "|Info|startup|exit code: ";
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, i);
  line.append(digits, r.ptr);
  line += '\n';
  return line;
}

std::string fileIn(const std::string& dir) { return dir + "/" + std::string(kFileName); }

// One write(2) of bytes; what it returns is left to the count on disk.
void put(int fd, std::string_view bytes) { [[maybe_unused]] const ssize_t n = write(fd, bytes.data(), bytes.size()); }

// This project's logger, queued or synchronous, with the targets of the
// configuration: "file" keeps only the file target, "default" the console
// target NewLogger gives plus the file target. The only place that knows
// how the logger is configured.
std::unique_ptr<log::Logger> makeOurs(Config config, bool sync, const std::string& dir) {
  auto logger = log::NewLogger({"startup"});  // with its console target
  auto target = log::NewFileTarget();
  target->FileName = fileIn(dir);
  target->MaxBytes = kMaxBytes;
  target->BackupCount = kBackups;
  logger->Core().Reconfigure([&](log::CoreSettings& s) {
    if (config == Config::File) s.Targets.clear();
    s.Targets.push_back(target);
    s.BufferSize = static_cast<int>(kQueue);
    s.syncMode = sync;
    return true;
  });
  return logger;
}

class Ours {
 public:
  Ours(Config config, bool sync, const std::string& dir) : logger_(makeOurs(config, sync, dir)) {}
  void log(long i) { logger_->Info("exit code: ", i); }
  // Returns once every line has reached the targets and the file is closed.
  void finish() { logger_->Close(); }

 private:
  std::unique_ptr<log::Logger> logger_;
};

std::vector<spdlog::sink_ptr> spdlogSinks(Config config, const std::string& dir) {
  std::vector<spdlog::sink_ptr> sinks;
  if (config == Config::Default) sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
  sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(fileIn(dir), kMaxBytes, kBackups));
  return sinks;
}

// spdlog's asynchronous logger: one worker, a queue of 1024, callers block
// when it is full. Prebuilt: the caller builds the whole line and the
// worker adds only the line feed ("%v"); otherwise the worker formats the
// line with spdlog's pattern.
class SpdlogAsync {
 public:
  SpdlogAsync(Config config, bool prebuilt, const std::string& dir)
      : pool_(std::make_shared<spdlog::details::thread_pool>(kQueue, 1)), prebuilt_(prebuilt) {
    const auto sinks = spdlogSinks(config, dir);
    logger_ = std::make_shared<spdlog::async_logger>("startup", sinks.begin(), sinks.end(), pool_,
                                                     spdlog::async_overflow_policy::block);
    logger_->set_pattern(prebuilt ? "%v" : kPattern);
  }
  void log(long i) {
    if (!prebuilt_) {
      logger_->info("exit code: {}", i);
      return;
    }
    const std::string_view line = lineFor(i);
    logger_->info(spdlog::string_view_t(line.data(), line.size() - 1));  // the sink adds the line feed
  }
  // The flush is queued behind every line; destroying the pool lets its
  // worker handle everything queued and joins it.
  void finish() {
    logger_->flush();
    logger_.reset();
    pool_.reset();
  }

 private:
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> logger_;
  bool prebuilt_;
};

#ifdef STARTUP_BENCH_QUILL
// Quill's frontend queue is bounded and blocks when full, as the others do.
// It holds a call's encoded arguments (a 16-byte header and the 8-byte
// number here), not the line: 64 KiB, what 1024 lines of about 60 bytes
// take, holds about 2,700 calls, where the other queued rows hold 1024.
// Quill gives each calling thread a queue of its own, so four callers
// have four.
struct QuillOptions : quill::FrontendOptions {
  static constexpr quill::QueueType queue_type = quill::QueueType::BoundedBlocking;
  static constexpr std::size_t initial_queue_capacity = 64 * 1024;
};
using QuillFrontend = quill::FrontendImpl<QuillOptions>;
using QuillLogger = quill::LoggerImpl<QuillOptions>;

// Quill with its back-end thread's defaults but the level's name (and
// silence about its queue being full), and the sinks of the configuration
// on the same line layout. Its back end formats the line; the pid in it is
// the one the back end read when it started, which is the child's.
//
// Quill's back end calibrates its clock (the processor's time-stamp
// counter, read by the callers) the first time a line comes, spinning 30
// to 150 ms: a cost of starting, not of lines, that a line through a
// logger of its own with a null sink pays before the clock starts.
class Quill {
 public:
  Quill(Config config, const std::string& dir) {
    quill::BackendOptions backend;
    backend.log_level_descriptions[static_cast<std::size_t>(quill::LogLevel::Info)] = "Info";
    // A full queue is what a bounded queue is for; the other rows do not
    // tell of it either.
    backend.error_notifier = [](const std::string& message) {
      if (message.find("blocking occurrences") == std::string::npos) std::fprintf(stderr, "%s\n", message.c_str());
    };
    quill::Backend::start(backend);
    quill::RotatingFileSinkConfig file;
    file.set_open_mode('a');
    file.set_rotation_max_file_size(kMaxBytes);
    file.set_max_backup_files(kBackups);
    std::vector<std::shared_ptr<quill::Sink>> sinks;
    if (config == Config::Default) sinks.push_back(QuillFrontend::create_or_get_sink<quill::ConsoleSink>("console"));
    sinks.push_back(QuillFrontend::create_or_get_sink<quill::RotatingFileSink>(fileIn(dir), file));
    logger_ = QuillFrontend::create_or_get_logger(
        "startup", std::move(sinks),
        quill::PatternFormatterOptions("%(process_id)|%(time)|%(log_level)|%(logger)|%(message)", "%Y-%m-%d %H:%M:%S"));
    QuillLogger* calibrate =
        QuillFrontend::create_or_get_logger("calibrate", QuillFrontend::create_or_get_sink<quill::NullSink>("null"));
    LOG_INFO(calibrate, "calibrate");
    calibrate->flush_log();
  }
  void log(long i) { LOG_INFO(logger_, "exit code: {}", i); }
  // Returns once the back end has written every line, flushed its sinks
  // and ended.
  void finish() {
    logger_->flush_log();
    quill::Backend::stop();
  }

 private:
  QuillLogger* logger_ = nullptr;
};
#endif

class SpdlogSync {
 public:
  SpdlogSync(Config config, const std::string& dir) {
    const auto sinks = spdlogSinks(config, dir);
    logger_ = std::make_shared<spdlog::logger>("startup", sinks.begin(), sinks.end());
    logger_->set_pattern(kPattern);
  }
  void log(long i) { logger_->info("exit code: {}", i); }
  void finish() {
    logger_->flush();
    logger_.reset();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

// One write(2) per line and output: the floor of a design that hands every
// line to the kernel on its own.
class WriteFloor {
 public:
  WriteFloor(Config config, const std::string& dir)
      : file_(open(fileIn(dir).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)),
        console_(config == Config::Default ? STDOUT_FILENO : -1) {
    if (file_ < 0) throw std::system_error(errno, std::generic_category(), "open");
  }
  void log(long i) {
    const std::string_view line = lineFor(i);
    if (console_ >= 0) put(console_, line);
    put(file_, line);
  }
  void finish() { close(file_); }

 private:
  int file_;
  int console_;
};

// One buffered stream per output: the ceiling of batching, with no promise
// about when a line reaches the kernel.
class FwriteCeiling {
 public:
  FwriteCeiling(Config config, const std::string& dir) : file_(std::fopen(fileIn(dir).c_str(), "ae")) {
    if (file_ == nullptr) throw std::system_error(errno, std::generic_category(), "fopen");
    // A stream of its own on the console's descriptor: standard output's
    // stream may have been made line-buffered before the fork.
    if (config == Config::Default) console_ = fdopen(dup(STDOUT_FILENO), "w");
  }
  void log(long i) {
    const std::string_view line = lineFor(i);
    if (console_ != nullptr) std::fwrite(line.data(), 1, line.size(), console_);
    std::fwrite(line.data(), 1, line.size(), file_);
  }
  void finish() {
    if (console_ != nullptr) std::fclose(console_);
    std::fclose(file_);
  }

 private:
  FILE* file_;
  FILE* console_ = nullptr;
};

// What one run sends back to the parent; plain data for the pipe.
struct Outcome {
  bool ok = false;
  long logged = 0;
  double seconds = 0;
  double p50 = 0, p99 = 0, p999 = 0;  // nanoseconds per sampled call
  double cpuMicros = 0;               // user + system of the whole process, per line
  double sysMicros = 0;               // system alone, per line
  long maxRssKiB = 0;
  double writesPerLine = -1;  // write-like system calls of the process per line; -1 unknown
  long onDisk = 0;            // line feeds in the run's directory
  long malformed = 0;         // lines not in the layout, or repeating a number
  double otherCpus = 0;       // processors kept busy by anything but the child, on average
  char error[160] = {};
};

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

double micros(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

// Whether line (without its line feed) is in the layout, with a number
// below logged that no earlier line had.
bool wellFormed(std::string_view line, std::vector<char>& seen) {
  if (!line.starts_with(pidPrefix)) return false;
  line.remove_prefix(pidPrefix.size());
  constexpr std::string_view kTime = "dddd-dd-dd dd:dd:dd";
  if (line.size() < kTime.size()) return false;
  for (std::size_t k = 0; k < kTime.size(); ++k) {
    const bool digit = line[k] >= '0' && line[k] <= '9';
    if (kTime[k] == 'd' ? !digit : line[k] != kTime[k]) return false;
  }
  line.remove_prefix(kTime.size());
  constexpr std::string_view kMiddle = "|Info|startup|exit code: ";
  if (!line.starts_with(kMiddle)) return false;
  line.remove_prefix(kMiddle.size());
  long n = -1;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
  if (ec != std::errc() || end != line.data() + line.size() || n < 0 || n >= static_cast<long>(seen.size()))
    return false;
  if (seen[static_cast<std::size_t>(n)] != 0) return false;
  seen[static_cast<std::size_t>(n)] = 1;
  return true;
}

// Counts the line feeds in every regular file of dir (backups included, the
// latest link skipped) and checks every line.
void countBack(const std::string& dir, Outcome& o) {
  std::vector<char> seen(static_cast<std::size_t>(o.logged), 0);
  std::vector<char> chunk(1 << 20);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + entry.path().string());
    std::string partial;
    for (;;) {
      const ssize_t got = read(fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      std::string_view rest(chunk.data(), static_cast<std::size_t>(got));
      for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
        ++o.onDisk;
        std::string_view line = rest.substr(0, lf);
        if (!partial.empty()) {
          partial += line;
          line = partial;
        }
        if (!wellFormed(line, seen)) ++o.malformed;
        partial.clear();
      }
      partial += rest;
    }
    close(fd);
    if (!partial.empty()) ++o.malformed;  // a last line without its line feed
  }
}

// How many write-like system calls the process has made so far (all its
// threads), from /proc/self/io; -1 where the kernel does not count them.
long writeCalls() {
  const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  const std::string_view io(text, static_cast<std::size_t>(n));
  constexpr std::string_view kKey = "syscw: ";
  const std::size_t at = io.find(kKey);
  if (at == std::string_view::npos) return -1;
  long calls = -1;
  std::from_chars(io.data() + at + kKey.size(), io.data() + io.size(), calls);
  return calls;
}

// Runs the contender c with threads callers of perThread lines each. The
// clock and the usage figures cover the calls and finish(), which returns
// once every line is written.
template <class C>
void timed(C& c, long perThread, int threads, Outcome& o) {
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
  for (auto& s : samples) s.reserve(static_cast<std::size_t>(perThread / kSampleEvery + 1));
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      auto& mine = samples[static_cast<std::size_t>(t)];
      go.wait(false);
      for (long i = t * perThread; i < (t + 1) * perThread; ++i) {
        if (i % kSampleEvery != 0) {
          c.log(i);
          continue;
        }
        const auto before = Clock::now();
        c.log(i);
        mine.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
      }
    });
  }
  const long writesBefore = writeCalls();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  go.store(true);
  go.notify_all();
  for (auto& t : callers) t.join();
  c.finish();
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  const long writesAfter = writeCalls();

  o.logged = perThread * threads;
  const auto lines = static_cast<double>(o.logged);
  if (writesBefore >= 0 && writesAfter >= 0) o.writesPerLine = static_cast<double>(writesAfter - writesBefore) / lines;
  o.cpuMicros =
      (micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime)) / lines;
  o.sysMicros = (micros(after.ru_stime) - micros(before.ru_stime)) / lines;
  o.maxRssKiB = after.ru_maxrss;
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  o.p50 = percentile(all, 0.50);
  o.p99 = percentile(all, 0.99);
  o.p999 = percentile(all, 0.999);
}

template <class C, class Use, class... A>
void with(const std::string& dir, const Use& use, const A&... args) {
  C c(args..., dir);
  use(c);
}

// Makes the contender of a row and a configuration, writing into dir, and
// hands it to use.
template <class Use>
void withContender(Row row, Config config, const std::string& dir, const Use& use) {
  switch (row) {
    case Row::OursQueued: with<Ours>(dir, use, config, false); break;
    case Row::OursSync: with<Ours>(dir, use, config, true); break;
    case Row::Quill:
#ifdef STARTUP_BENCH_QUILL
      with<Quill>(dir, use, config);
      break;
#else
      throw std::runtime_error("built without quill");
#endif
    case Row::SpdlogAsyncPrebuilt: with<SpdlogAsync>(dir, use, config, true); break;
    case Row::SpdlogAsyncPattern: with<SpdlogAsync>(dir, use, config, false); break;
    case Row::SpdlogSync: with<SpdlogSync>(dir, use, config); break;
    case Row::WriteFloor: with<WriteFloor>(dir, use, config); break;
    case Row::FwriteCeiling: with<FwriteCeiling>(dir, use, config); break;
  }
}

// The body of a child: one row, one configuration, one thread count.
void runRow(Row row, Config config, int threads, long lines, const std::string& dir, Outcome& o) {
  const long perThread = lines / threads;
  withContender(row, config, dir, [&](auto& c) { timed(c, perThread, threads, o); });
  countBack(dir, o);
}

// The processor time the whole machine has spent busy so far, in seconds,
// from the first line of /proc/stat; negative when it cannot be read.
double machineBusySeconds() {
  FILE* f = std::fopen("/proc/stat", "re");
  if (f == nullptr) return -1;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  const int n =
      std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq, &softirq);
  std::fclose(f);
  if (n != 7) return -1;
  return static_cast<double>(user + nice + system + irq + softirq) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Keeps the calling thread, and the threads it starts from now on, on
// processor 0.
void pinToFirstProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    throw std::system_error(errno, std::generic_category(), "sched_setaffinity");
}

// Runs body(dir, result) in a fresh child process with a fresh directory,
// its standard output on /dev/null, pinned to processor 0 when pinned, and
// returns the result it sent back (plain data with ok and error). The
// directory is removed once the child has ended.
template <class R, class Body>
R inFreshProcess(bool pinned, const Body& body) {
  static_assert(std::is_trivially_copyable_v<R>);
  R o;
  std::string dir = (fs::temp_directory_path() / "compare.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::snprintf(o.error, sizeof o.error, "mkdtemp: %s", std::strerror(errno));
    return o;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::snprintf(o.error, sizeof o.error, "pipe: %s", std::strerror(errno));
    fs::remove_all(dir);
    return o;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const double busyBefore = machineBusySeconds();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    R mine;
    try {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        throw std::system_error(errno, std::generic_category(), "/dev/null");
      close(null);
      if (pinned) pinToFirstProcessor();
      pidPrefix = std::to_string(getpid()) + "|";
      body(dir, mine);
      mine.ok = true;
    } catch (const std::exception& e) {
      std::snprintf(mine.error, sizeof mine.error, "%s", e.what());
    }
    const ssize_t n = write(fds[1], &mine, sizeof mine);
    _exit(n == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  close(fds[1]);
  if (pid < 0) {
    std::snprintf(o.error, sizeof o.error, "fork: %s", std::strerror(errno));
  } else {
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&o);
    while (got < sizeof o) {
      const ssize_t n = read(fds[0], bytes + got, sizeof o - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    int status = 0;
    rusage child{};
    while (wait4(pid, &status, 0, &child) < 0 && errno == EINTR) {
    }
    const double busyAfter = machineBusySeconds();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if constexpr (requires { o.otherCpus; }) {
      const double childSeconds = (micros(child.ru_utime) + micros(child.ru_stime)) / 1e6;
      if (busyBefore >= 0 && busyAfter >= 0) o.otherCpus = (busyAfter - busyBefore - childSeconds) / seconds;
    }
    if (got != sizeof o) {
      o = R{};
      if (WIFSIGNALED(status)) {
        std::snprintf(o.error, sizeof o.error, "child killed by signal %d", WTERMSIG(status));
      } else {
        std::snprintf(o.error, sizeof o.error, "child ended with status %d", WEXITSTATUS(status));
      }
    }
  }
  close(fds[0]);
  fs::remove_all(dir);
  return o;
}

// The figures of a row over its repetitions: each the median of its own
// column. Complete when every repetition ran and every line was found on
// disk in the layout.
struct Summary {
  bool ran = false;
  bool complete = false;
  std::string status;  // how many lines were found, or what went wrong
  double linesPerSecond = 0, p50 = 0, p99 = 0, p999 = 0, cpuMicros = 0, sysMicros = 0;
  double maxRssKiB = 0;
  double writesPerLine = -1;
  double otherCpus = 0;  // the most over the repetitions
  double rateRange = 0;  // the spread of lines/s over the repetitions, as a share of the median
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Summary summarize(const std::vector<Outcome>& runs) {
  Summary s;
  s.ran = true;
  s.complete = true;
  long fewest = LONG_MAX, malformed = 0, logged = 0;
  for (const Outcome& o : runs) {
    if (!o.ok) {
      s.complete = false;
      s.status = std::string("FAILED: ") + o.error;
      return s;
    }
    fewest = std::min(fewest, o.onDisk);
    malformed = std::max(malformed, o.malformed);
    logged = o.logged;
  }
  auto column = [&](auto field) {
    std::vector<double> v;
    for (const Outcome& o : runs) v.push_back(field(o));
    return median(std::move(v));
  };
  s.linesPerSecond = column([](const Outcome& o) { return static_cast<double>(o.logged) / o.seconds; });
  {
    std::vector<double> rates;
    for (const Outcome& o : runs) rates.push_back(static_cast<double>(o.logged) / o.seconds);
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    s.rateRange = (*high - *low) / s.linesPerSecond;
  }
  s.p50 = column([](const Outcome& o) { return o.p50; });
  s.p99 = column([](const Outcome& o) { return o.p99; });
  s.p999 = column([](const Outcome& o) { return o.p999; });
  s.cpuMicros = column([](const Outcome& o) { return o.cpuMicros; });
  s.sysMicros = column([](const Outcome& o) { return o.sysMicros; });
  s.maxRssKiB = column([](const Outcome& o) { return static_cast<double>(o.maxRssKiB); });
  s.writesPerLine = column([](const Outcome& o) { return o.writesPerLine; });
  for (const Outcome& o : runs) s.otherCpus = std::max(s.otherCpus, o.otherCpus);
  if (fewest < logged) {
    s.complete = false;
    s.status = "SHORT " + std::to_string(fewest) + "/" + std::to_string(logged);
  } else if (malformed > 0) {
    s.complete = false;
    s.status = "BAD " + std::to_string(malformed) + " lines";
  } else {
    s.status = std::to_string(fewest);
  }
  return s;
}

void printHeading() {
  std::printf("%-30s %3s %4s %9s %6s %7s %7s %8s %7s %7s %7s %7s %6s  %s\n", "row", "thr", "cpus", "lines/s", "range",
              "p50 ns", "p99 ns", "p99.9 ns", "CPU us", "sys us", "wr/line", "RSS KiB", "others", "lines on disk");
}

void printRow(Row row, int threads, int cpus, const Summary& s) {
  if (!s.ran) return;
  if (s.linesPerSecond == 0) {
    std::printf("%-30s %3d %4d  %s\n", rowName(row), threads, cpus, s.status.c_str());
    return;
  }
  char writes[16] = "-";
  if (s.writesPerLine >= 0) std::snprintf(writes, sizeof writes, "%.3f", s.writesPerLine);
  std::printf("%-30s %3d %4d %9.0f %5.0f%% %7.0f %7.0f %8.0f %7.2f %7.2f %7s %7.0f %6.2f  %s\n", rowName(row), threads,
              cpus, s.linesPerSecond, s.rateRange * 100, s.p50, s.p99, s.p999, s.cpuMicros, s.sysMicros, writes,
              s.maxRssKiB, s.otherCpus, s.status.c_str());
}

// What two system calls cost in a fresh process, one thread: the floor's
// CPU per line should come close to the write(2); spdlog's "%P" makes one
// getpid(2) per line and sink.
struct CallCost {
  bool ok = false;
  long calls = 0;
  long lineBytes = 0;
  double writeCpuMicros = 0, writeWallNanos = 0;
  double getpidCpuMicros = 0, getpidWallNanos = 0;
  char error[160] = {};
};

void printCallCost(long lines) {
  const long n = std::max(lines / 10, 1000L);
  const auto c = inFreshProcess<CallCost>(false, [n](const std::string& dir, CallCost& out) {
    const int fd = open(fileIn(dir).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    const std::string line(lineFor(0));
    auto cost = [n](double& cpuMicros, double& wallNanos, const auto& call) {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      const auto start = Clock::now();
      for (long i = 0; i < n; ++i) call();
      wallNanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(n);
      getrusage(RUSAGE_SELF, &after);
      cpuMicros =
          (micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime)) /
          static_cast<double>(n);
    };
    cost(out.writeCpuMicros, out.writeWallNanos, [&] { put(fd, line); });
    cost(out.getpidCpuMicros, out.getpidWallNanos, [] { [[maybe_unused]] volatile pid_t p = getpid(); });
    close(fd);
    out.calls = n;
    out.lineBytes = static_cast<long>(line.size());
  });
  if (!c.ok) {
    std::printf("cost of a system call: FAILED: %s\n", c.error);
    return;
  }
  std::printf(
      "in a fresh process, %ld calls in a row: write(2) of a ready %ld-byte line to a file %.2f us CPU, %.0f ns wall;\n"
      "getpid(2) %.2f us CPU, %.0f ns wall\n",
      c.calls, c.lineBytes, c.writeCpuMicros, c.writeWallNanos, c.getpidCpuMicros, c.getpidWallNanos);
}

// The 1-, 5- and 15-minute load averages: other work on the machine while
// it ran shows here.
std::string loadAverages() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

int cpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// The whole number that text spells when it is at least least (and fits an
// int), or nothing.
std::optional<long> atLeast(std::string_view text, long least) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < least || value > INT_MAX) return std::nullopt;
  return value;
}

// Which rows' figures a ratio divides, and in which column.
struct Ratio {
  const char* what;
  Row a, b;
  double Summary::*field;
};

constexpr Ratio kRatios[] = {
    {"queued / quill, lines/s", Row::OursQueued, Row::Quill, &Summary::linesPerSecond},
    {"queued / quill, CPU per line", Row::OursQueued, Row::Quill, &Summary::cpuMicros},
    {"queued / quill, peak RSS", Row::OursQueued, Row::Quill, &Summary::maxRssKiB},
    {"queued / spdlog async (1024, pattern), lines/s", Row::OursQueued, Row::SpdlogAsyncPattern,
     &Summary::linesPerSecond},
    {"queued / spdlog async (1024, prebuilt), lines/s", Row::OursQueued, Row::SpdlogAsyncPrebuilt,
     &Summary::linesPerSecond},
    {"synchronous / write(2) per line, lines/s", Row::OursSync, Row::WriteFloor, &Summary::linesPerSecond},
    {"synchronous / write(2) per line, CPU per line", Row::OursSync, Row::WriteFloor, &Summary::cpuMicros},
};

std::size_t indexOf(Row row) { return static_cast<std::size_t>(std::find(kRows, kRows + kRowCount, row) - kRows); }

// x.*field / y.*field, or "-" when either row did not run, failed or came
// short on disk.
std::string ratioText(const Summary& x, const Summary& y, double Summary::*field) {
  if (!x.complete || !y.complete || !(y.*field > 0)) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", x.*field / y.*field);
  return text;
}

constexpr Config kConfigs[] = {Config::File, Config::Default};
constexpr int kThreads[] = {1, 4};
constexpr bool kPinned[] = {false, true};  // the processors the parent has, then processor 0 alone

// results[configuration][thread count][pinned][row]
using Results = Summary[2][2][2][kRowCount];

void printRatios(const Results& results, int cpus) {
  std::printf("\nratios of the medians (a row not run, failed or short on disk is left out)\n");
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t t = 0; t < 2; ++t) {
      char label[64];
      std::snprintf(label, sizeof label, "%s, %d thread%s:", configName(kConfigs[c]), kThreads[t],
                    kThreads[t] == 1 ? "" : "s");
      char all[16];
      std::snprintf(all, sizeof all, "%d cpus", cpus);
      std::printf("  %-54s %6s %6s\n", label, all, "1 cpu");
      for (const Ratio& r : kRatios) {
        const std::size_t a = indexOf(r.a), b = indexOf(r.b);
        if (a == kRowCount || b == kRowCount) continue;  // a row this build lacks
        std::printf("    %-52s", r.what);
        for (std::size_t m = 0; m < 2; ++m) {
          std::printf(" %6s", ratioText(results[c][t][m][a], results[c][t][m][b], r.field).c_str());
        }
        std::printf("\n");
      }
      const std::size_t q = indexOf(Row::OursQueued);
      std::printf("    %-52s %6s\n", "queued, CPU per line on all cpus / on 1 cpu",
                  ratioText(results[c][t][0][q], results[c][t][1][q], &Summary::cpuMicros).c_str());
    }
  }
}

// --once: lines from the main thread through the first row whose name
// contains name, into dir, in this process.
int once(std::string_view name, std::string_view config, std::string_view lines, const std::string& dir) {
  const Row* row = std::find_if(kRows, kRows + kRowCount, [&](Row r) {
    return std::string_view(rowName(r)).find(name) != std::string_view::npos;
  });
  const std::optional<long> n = atLeast(lines, 0);
  if (row == kRows + kRowCount || (config != "file" && config != "default") || !n) {
    std::fprintf(stderr, "usage: compare --once row file|default lines directory\n");
    return 2;
  }
  pidPrefix = std::to_string(getpid()) + "|";
  withContender(*row, config == "file" ? Config::File : Config::Default, dir, [&](auto& c) {
    for (long i = 0; i < *n; ++i) c.log(i);
    c.finish();
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--once") {
    if (argc != 6) {
      std::fprintf(stderr, "usage: compare --once row file|default lines directory\n");
      return 2;
    }
    return once(argv[2], argv[3], argv[4], argv[5]);
  }
  const std::optional<long> lines = argc > 1 ? atLeast(argv[1], 4) : 1'000'000;  // one a thread at least
  const std::optional<long> repetitions = argc > 2 ? atLeast(argv[2], 1) : 5;
  if (argc > 4 || !lines || !repetitions) {
    std::fprintf(stderr,
                 "usage: compare [lines] [repetitions] [only]\n"
                 "       compare --once row file|default lines directory\n"
                 "  lines: 4 or more (1000000 by default); repetitions: 1 or more (5 by default);\n"
                 "  only: run just the rows whose names contain this text\n");
    return 2;
  }
  const std::string only = argc > 3 ? argv[3] : "";
  const int cpus = cpuCount();

  std::printf(
      "%ld lines per run, %ld repetitions, %d CPUs available; every run (row, configuration, thread count,\n"
      "processors, repetition) is a fresh forked process; each figure is the median of its own column over the\n"
      "repetitions. cpus: the processors the run had (1: the child and its threads pinned to processor 0); the\n"
      "runs of both go round together, so that their figures come from the same spell of the machine.\n"
      "lines/s: lines over the wall time from the first call until every line is written and the logger closed;\n"
      "range: the highest lines/s less the lowest over the repetitions, as a share of the median;\n"
      "latency of every %dth call; CPU and sys: user+system and system time of the whole process per line, in us;\n"
      "wr/line: write-like system calls of the process per line; RSS: the process's peak;\n"
      "others: processors kept busy by anything else on the machine while a run went on (the most over the runs);\n"
      "lines on disk: line feeds found in the run's files (the fewest over the runs).\n",
      *lines, *repetitions, cpus, kSampleEvery);
  std::printf("load averages at the start: %s\n", loadAverages().c_str());
  printCallCost(*lines);

  static Results results;
  for (std::size_t c = 0; c < 2; ++c) {
    std::printf("\nconfiguration %s: %s\n", configName(kConfigs[c]), configText(kConfigs[c]));
    printHeading();
    for (std::size_t t = 0; t < 2; ++t) {
      // Repetitions go round the rows and the processor modes, so that a
      // slow spell of the machine falls on all of them alike.
      std::vector<Outcome> runs[2][kRowCount];
      for (long k = 0; k < *repetitions; ++k) {
        for (std::size_t m = 0; m < 2; ++m) {
          for (std::size_t r = 0; r < kRowCount; ++r) {
            if (std::string_view(rowName(kRows[r])).find(only) == std::string_view::npos) continue;
            runs[m][r].push_back(inFreshProcess<Outcome>(kPinned[m], [&](const std::string& dir, Outcome& o) {
              runRow(kRows[r], kConfigs[c], kThreads[t], *lines, dir, o);
            }));
          }
        }
      }
      for (std::size_t m = 0; m < 2; ++m) {
        for (std::size_t r = 0; r < kRowCount; ++r) {
          if (runs[m][r].empty()) continue;
          results[c][t][m][r] = summarize(runs[m][r]);
          printRow(kRows[r], kThreads[t], kPinned[m] ? 1 : cpus, results[c][t][m][r]);
        }
      }
      std::fflush(stdout);
    }
  }
  printRatios(results, cpus);
  std::printf("\nload averages at the end: %s\n", loadAverages().c_str());
}
