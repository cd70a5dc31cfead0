// Logs the same lines into a file through this project's logger and through
// the tools one would pick instead, side by side, and prints lines per second
// (median of several repetitions) and the caller's latency per call.
//
//   compare [lines] [repetitions] [only]
//
// With only, just the contenders whose names contain that text run (the
// ratio line needs them all).
// Every line has the layout "pid|YYYY-mm-dd HH:MM:SS|Info|startup|exit code: N".
#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/time_format.hpp"
#include "log/formatter.hpp"
#include "log/logger.hpp"
#include "log/target_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace startup;

constexpr std::int64_t kMaxBytes = 100 * 1024 * 1024;
constexpr int kBackups = 30;
constexpr int kSampleEvery = 8;

// One way of logging: prepare in a directory, log line i from any thread,
// finish (every line written), and tear down.
struct Contender {
  std::string name;
  std::function<void(const std::string& dir)> setUp;
  std::function<void(long i)> log;
  std::function<void()> finish;
};

struct Result {
  double linesPerSecond = 0;
  double p50 = 0, p99 = 0, p999 = 0;  // nanoseconds per call
};

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// The line every plain contender writes for i, its time formatted once per
// second as the logger does.
std::string lineFor(long i) {
  std::string s = std::to_string(getpid()) + "|";
  log::AppendLineTime(s, base::Clock::now());
  s += "|Info|startup|exit code: ";
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  s.append(buf, r.ptr);
  s += '\n';
  return s;
}

Result runOnce(Contender& c, long lines, int threads) {
  const fs::path dir = fs::temp_directory_path() / ("compare." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  c.setUp(dir.string());
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
  const long perThread = lines / threads;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto& mine = samples[static_cast<std::size_t>(t)];
      mine.reserve(static_cast<std::size_t>(perThread / kSampleEvery + 1));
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
  for (auto& w : workers) w.join();
  c.finish();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove_all(dir);
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  Result r;
  r.linesPerSecond = static_cast<double>(perThread * threads) / seconds;
  r.p50 = percentile(all, 0.50);
  r.p99 = percentile(all, 0.99);
  r.p999 = percentile(all, 0.999);
  return r;
}

Result median(Contender& c, long lines, int threads, int repetitions) {
  std::vector<Result> runs;
  for (int k = 0; k < repetitions; ++k) runs.push_back(runOnce(c, lines, threads));
  std::sort(runs.begin(), runs.end(),
            [](const Result& a, const Result& b) { return a.linesPerSecond < b.linesPerSecond; });
  return runs[runs.size() / 2];
}

// This project's logger with one file target and no console.
Contender ours(std::string name, bool sync) {
  auto logger = std::make_shared<std::unique_ptr<log::Logger>>();
  return {std::move(name),
          [logger, sync](const std::string& dir) {
            *logger = log::NewLogger({"startup"});
            auto target = log::NewFileTarget();
            target->FileName = dir + "/startup.log";
            target->MaxBytes = kMaxBytes;
            target->BackupCount = kBackups;
            (*logger)->Core().Reconfigure([&](log::CoreSettings& s) {
              s.Targets = {target};
              s.BufferSize = 1024;
              s.syncMode = sync;
              return true;
            });
          },
          [logger](long i) { (*logger)->Info("exit code: ", i); },
          [logger] {
            (*logger)->Close();
            logger->reset();
          }};
}

Contender spdlogAsync(std::string name, std::size_t queue) {
  auto logger = std::make_shared<std::shared_ptr<spdlog::logger>>();
  return {std::move(name),
          [logger, queue](const std::string& dir) {
            spdlog::init_thread_pool(queue, 1);
            auto sink =
                std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/startup.log", kMaxBytes, kBackups);
            *logger = std::make_shared<spdlog::async_logger>("startup", sink, spdlog::thread_pool(),
                                                             spdlog::async_overflow_policy::block);
            (*logger)->set_pattern("%P|%Y-%m-%d %H:%M:%S|Info|%n|%v");
          },
          [logger](long i) { (*logger)->info("exit code: {}", i); },
          [logger] {
            (*logger)->flush();
            logger->reset();
            spdlog::shutdown();
          }};
}

Contender spdlogSync(std::string name) {
  auto logger = std::make_shared<std::shared_ptr<spdlog::logger>>();
  return {std::move(name),
          [logger](const std::string& dir) {
            auto sink =
                std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/startup.log", kMaxBytes, kBackups);
            *logger = std::make_shared<spdlog::logger>("startup", sink);
            (*logger)->set_pattern("%P|%Y-%m-%d %H:%M:%S|Info|%n|%v");
          },
          [logger](long i) { (*logger)->info("exit code: {}", i); },
          [logger] {
            (*logger)->flush();
            logger->reset();
          }};
}

// One write(2) per line: the floor of a design that hands every line to
// the kernel on its own.
Contender writeFloor() {
  auto fd = std::make_shared<int>(-1);
  return {"write(2) per line",
          [fd](const std::string& dir) {
            *fd = open((dir + "/startup.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
          },
          [fd](long i) {
            const std::string line = lineFor(i);
            [[maybe_unused]] ssize_t n = write(*fd, line.data(), line.size());
          },
          [fd] { close(*fd); }};
}

// One buffered stream: the ceiling of batching, with no promise about when
// a line reaches the kernel.
Contender fwriteCeiling() {
  auto file = std::make_shared<FILE*>(nullptr);
  return {"buffered fwrite",
          [file](const std::string& dir) { *file = std::fopen((dir + "/startup.log").c_str(), "ae"); },
          [file](long i) {
            const std::string line = lineFor(i);
            std::fwrite(line.data(), 1, line.size(), *file);
          },
          [file] { std::fclose(*file); }};
}

// The whole number that text spells when it is at least least (and fits an
// int), or nothing.
std::optional<long> atLeast(std::string_view text, long least) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < least || value > INT_MAX) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<long> lines = argc > 1 ? atLeast(argv[1], 4) : 1'000'000;  // one a thread at least
  const std::optional<long> repetitions = argc > 2 ? atLeast(argv[2], 1) : 3;
  if (argc > 4 || !lines || !repetitions) {
    std::fprintf(stderr,
                 "usage: compare [lines] [repetitions] [only]\n"
                 "  lines: 4 or more (1000000 by default); repetitions: 1 or more (3 by default)\n");
    return 2;
  }
  const std::string only = argc > 3 ? argv[3] : "";
  std::vector<Contender> contenders = {
      ours("startup queued (1024)", false),
      ours("startup synchronous", true),
      spdlogAsync("spdlog async (8192)", 8192),
      spdlogAsync("spdlog async (1024)", 1024),
      spdlogSync("spdlog sync"),
      writeFloor(),
      fwriteCeiling(),
  };
  std::printf("%ld lines per run, median of %ld runs, latency of every %dth call\n\n", *lines, *repetitions,
              kSampleEvery);
  std::printf("%-24s %7s %14s %10s %10s %10s\n", "logger", "threads", "lines/s", "p50 ns", "p99 ns", "p99.9 ns");
  std::vector<std::vector<Result>> results(contenders.size());
  for (int threads : {1, 4}) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      if (contenders[k].name.find(only) == std::string::npos) {
        results[k].push_back({});
        continue;
      }
      Result r = median(contenders[k], *lines, threads, static_cast<int>(*repetitions));
      results[k].push_back(r);
      std::printf("%-24s %7d %14.0f %10.0f %10.0f %10.0f\n", contenders[k].name.c_str(), threads, r.linesPerSecond,
                  r.p50, r.p99, r.p999);
      std::fflush(stdout);
    }
  }
  if (!only.empty()) return 0;
  std::printf("\nratios (lines/s):");
  for (std::size_t t = 0; t < 2; ++t) {
    auto rate = [&](std::size_t k) { return results[k][t].linesPerSecond; };
    std::printf(
        "  %s: queued/spdlog-async(8192) %.2f, queued/spdlog-async(1024) %.2f, sync/spdlog-sync %.2f, sync/write-floor "
        "%.2f;",
        t == 0 ? "1 thread" : "4 threads", rate(0) / rate(2), rate(0) / rate(3), rate(1) / rate(4), rate(1) / rate(5));
  }
  std::printf("\n");
}
