// The syslog target beside a file target, against a daemon on a stream
// socket that takes nothing: one whose queue of connections is full (it
// accepts nothing), one that restarts and then accepts nothing, one that
// stops reading. The logger opens without waiting, a line waits at most the
// target's patience and is counted, every line reaches the file, and
// neither a fork nor log::Exit is held up. Each case runs in a child
// process, which is killed should it hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "startup/base/fd.hpp"
#include "startup/log/exit.hpp"
#include "startup/log/logger.hpp"
#include "startup/log/target_file.hpp"
#include "startup/log/target_syslog.hpp"
#include "support/quiet_logger.hpp"
#include "support/stream_sink.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPatience{200};
// Generous bounds: a line that waited its patience each would need minutes.
constexpr std::chrono::seconds kFlushBound{30};
constexpr std::chrono::seconds kHang{60};

constexpr int kFlowing = 10;   // lines the daemon takes before it jams
constexpr int kJammed = 1000;  // lines logged once it has jammed: more than a socket's buffer holds

enum class Jam { NeverAccepts, RestartsAndNeverAccepts, StopsReading };

struct JamCase {
  const char* name;
  Jam jam;
};
void PrintTo(const JamCase& c, std::ostream* out) { *out << c.name; }

// The records the sink holds, once there are n or a generous bound passed.
std::vector<std::string> awaitRecords(testing::StreamSink& sink, std::size_t n) {
  std::vector<std::string> got;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (got.size() < n && Clock::now() < deadline) {
    for (auto& r : sink.Take()) got.push_back(std::move(r));
    if (got.size() < n) usleep(2000);
  }
  return got;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the child found, as "name value" lines on its standard output.
std::map<std::string, std::int64_t> facts(const std::string& output) {
  std::map<std::string, std::int64_t> f;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    std::int64_t value = 0;
    if (words >> name >> value) f[name] = value;
  }
  return f;
}

int countLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class StalledDaemon : public ::testing::TestWithParam<JamCase> {};

TEST_P(StalledDaemon, NoWaitOutlastsThePatienceAndTheFileGetsEveryLine) {
  const Jam jam = GetParam().jam;
  testing::TempDir dir;
  const std::string file = dir / "app.log";
  const testing::ChildResult r = testing::RunInChildWithin(
      [&] {
        testing::StreamSink sink(dir / "log.sock");
        if (jam == Jam::NeverAccepts && !sink.Fill()) return 10;
        auto fileTarget = NewFileTarget();
        fileTarget->FileName = file;
        fileTarget->DisableSymlink = true;
        auto syslog = NewSyslogTarget();
        syslog->Socket = sink.Path();
        syslog->Identity = "app";
        syslog->Patience = kPatience;
        auto logger = testing::QuietLogger({fileTarget, syslog});  // opens: waits for no daemon
        std::printf("opened 1\n");
        int logged = 0;
        auto log = [&](int n) {
          for (int k = 0; k < n; ++k) logger->Info("line ", logged++);
        };
        if (jam != Jam::NeverAccepts) {
          log(kFlowing);
          if (awaitRecords(sink, kFlowing).size() != kFlowing) return 11;
          if (jam == Jam::RestartsAndNeverAccepts && !(sink.Listen() && sink.Fill())) return 12;
        }
        log(kJammed);
        std::printf("flushed %d\n", logger->Core().Flush(Clock::now() + kFlushBound) ? 1 : 0);
        std::printf("unsent %zu\n", syslog->Unsent());
        std::printf("received %zu\n", jam == Jam::NeverAccepts ? 0 : kFlowing + sink.Take().size());

        logger->Info("before the fork");
        ++logged;
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        const testing::ChildResult forked = testing::WaitForChildWithin(pid, std::chrono::seconds(10));
        std::printf("forked %d\n", pid > 0 && !forked.killed && forked.status == 0 ? 1 : 0);

        logger->Info("at the end");
        ++logged;
        std::printf("logged %d\nexit-at %lld\n", logged, static_cast<long long>(nowNs()));
        std::fflush(stdout);
        Exit(0);
      },
      kHang);
  const std::int64_t ended = nowNs();
  ASSERT_FALSE(r.killed) << testing::HowItEnded(r);
  ASSERT_EQ(r.status, 0) << testing::HowItEnded(r);
  std::map<std::string, std::int64_t> f = facts(r.output);
  EXPECT_EQ(f["opened"], 1);
  EXPECT_EQ(f["flushed"], 1) << "a line that waited for its patience, one after the other";
  switch (jam) {
    case Jam::NeverAccepts: EXPECT_EQ(f["unsent"], kJammed); break;
    case Jam::RestartsAndNeverAccepts:
      EXPECT_EQ(f["unsent"], kJammed);
      EXPECT_EQ(f["received"], kFlowing);
      break;
    case Jam::StopsReading:
      EXPECT_GT(f["unsent"], 0);
      EXPECT_EQ(f["unsent"] + f["received"], kFlowing + kJammed);
      break;
  }
  EXPECT_EQ(f["forked"], 1);
  ASSERT_GT(f["exit-at"], 0);
  EXPECT_LT(ended - f["exit-at"], std::chrono::nanoseconds(kExitFlushTimeout).count())
      << "log::Exit waited for its time limit";
  const std::string text = base::ReadFile(file).value;
  EXPECT_EQ(countLines(text), f["logged"]) << text.substr(0, 2000);
  EXPECT_NE(text.find("|at the end"), std::string::npos);
  EXPECT_EQ(r.output.find("could not send"), r.output.rfind("could not send")) << r.output;
}

// A program that ends through log::Exit (a Fatal line's end among them)
// never closes its targets: the count of lines not sent is told at the end
// all the same, on the error writer, once.
TEST(SyslogAtExit, TellsHowManyLinesWereNotSent) {
  testing::TempDir dir;
  const testing::ChildResult r = testing::RunInChildWithin(
      [&]() -> int {
        auto syslog = NewSyslogTarget();
        syslog->Socket = dir / "no-daemon.sock";
        syslog->Patience = kPatience;
        auto logger = testing::QuietLogger({syslog});
        for (int k = 0; k < 3; ++k) logger->Info("line ", k);
        Exit(0);
      },
      kHang);
  ASSERT_FALSE(r.killed) << testing::HowItEnded(r);
  ASSERT_EQ(r.status, 0) << testing::HowItEnded(r);
  EXPECT_NE(r.output.find("SyslogTarget: 3 lines were not sent\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("not sent"), r.output.rfind("not sent")) << r.output;
}

const JamCase kJamCases[] = {
    {"NeverAccepts", Jam::NeverAccepts},
    {"RestartsAndNeverAccepts", Jam::RestartsAndNeverAccepts},
    {"StopsReading", Jam::StopsReading},
};

INSTANTIATE_TEST_SUITE_P(Syslog, StalledDaemon, ::testing::ValuesIn(kJamCases),
                         [](const ::testing::TestParamInfo<JamCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace startup::log
