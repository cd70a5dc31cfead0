// What syncing for a power cut costs: one file target on the disk of the
// directory given, the supervisor's settings otherwise (100 MiB files, 30
// backups), logging a stream of lines
//
//   none      with the default SyncLevel (Error) and no Error line;
//   1 in 100  with the default SyncLevel and one Error line in a hundred;
//   off       with syncing off (log::SyncOff), every hundredth line Error,
//
// through a queued (1024) and a synchronous logger, one caller thread.
//
//   sync_cost [directory] [lines] [repetitions]
//
// Every run is a fresh forked process with a fresh directory below the one
// given (the working directory by default: put it on the disk to measure,
// not on a tmpfs). It counts the lines back from disk. Printed per row: the
// median over the repetitions of lines per second (the first call until
// the logger is closed, its file synced) and CPU time per line of the whole
// process, and whether every run found all its lines on disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace startup;
using Clock = std::chrono::steady_clock;

enum class Stream { NoErrors, OneInHundred, Off };

const char* streamName(Stream s) {
  switch (s) {
    case Stream::NoErrors: return "SyncLevel Error, no Error line";
    case Stream::OneInHundred: return "SyncLevel Error, 1 Error line in 100";
    case Stream::Off: return "SyncOff, 1 Error line in 100";
  }
  return "?";
}

struct Outcome {
  double seconds = 0;
  double cpuMicros = 0;  // per line
  long onDisk = 0;
};

double micros(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

long linesIn(const std::string& dir) {
  long n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    FILE* f = std::fopen(e.path().c_str(), "re");
    if (f == nullptr) continue;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    std::fclose(f);
  }
  return n;
}

Outcome run(Stream stream, bool sync, long lines, const std::string& dir) {
  auto file = log::NewFileTarget();
  file->FileName = dir + "/startup.log";
  if (stream == Stream::Off) file->SyncLevel = log::SyncOff;
  auto logger = log::NewLogger({"startup"});
  logger->Core().Reconfigure([&](log::CoreSettings& s) {
    s.Targets = {file};
    s.syncMode = sync;
    return true;
  });
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  for (long i = 1; i <= lines; ++i) {
    if (stream != Stream::NoErrors && i % 100 == 0) {
      logger->Error("exit code: ", i);
    } else {
      logger->Info("exit code: ", i);
    }
  }
  logger->Close();
  Outcome o;
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  o.cpuMicros = (micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime)) /
                static_cast<double>(lines);
  o.onDisk = linesIn(dir);
  return o;
}

// One run in a fresh child process and directory.
Outcome runApart(Stream stream, bool sync, long lines, const std::string& top, int k) {
  const std::string dir = top + "/run" + std::to_string(k);
  fs::create_directories(dir);
  int p[2];
  if (pipe(p) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    const Outcome o = run(stream, sync, lines, dir);
    [[maybe_unused]] const ssize_t n = write(p[1], &o, sizeof o);
    _exit(0);
  }
  close(p[1]);
  Outcome o{};
  [[maybe_unused]] const ssize_t n = read(p[0], &o, sizeof o);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  return o;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string where = argc > 1 ? argv[1] : ".";
  const long lines = argc > 2 ? std::atol(argv[2]) : 200'000;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string top = fs::absolute(where).string() + "/sync_cost." + std::to_string(getpid());
  std::printf("%ld lines per run, %d repetitions, in %s\n\n", lines, reps, top.c_str());
  std::printf("%-38s %-12s %12s %10s %14s\n", "stream", "dispatch", "lines/s", "CPU us", "lines on disk");
  int k = 0;
  for (bool sync : {false, true}) {
    for (Stream stream : {Stream::NoErrors, Stream::OneInHundred, Stream::Off}) {
      std::vector<double> rate, cpu;
      long shortRuns = 0;
      for (int r = 0; r < reps; ++r) {
        const Outcome o = runApart(stream, sync, lines, top, k++);
        rate.push_back(static_cast<double>(lines) / o.seconds);
        cpu.push_back(o.cpuMicros);
        shortRuns += o.onDisk != lines;
      }
      std::printf("%-38s %-12s %12.0f %10.2f %14s\n", streamName(stream), sync ? "synchronous" : "queued (1024)",
                  median(rate), median(cpu), shortRuns == 0 ? "all" : "SHORT");
    }
  }
  fs::remove_all(top);
}
