// The supervisor built with SYSLOG ON sends the lines of its log file to a
// syslog daemon too: here a real rsyslogd with a socket of the test's own,
// which the test build of the supervisor takes from
// STARTUP_TEST_SYSLOG_SOCKET, or a stream socket of the test's own that
// accepts nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"
#include "support/rsyslogd.hpp"
#include "support/stream_sink.hpp"
#include "support/temp_dir.hpp"

namespace startup::e2e {
namespace {

namespace fs = std::filesystem;

// "pid|time|Level|startup|message" without the pid and the time: what the
// syslog message holds.
std::string withoutPidAndTime(const std::string& line) {
  const std::size_t first = line.find('|');
  const std::size_t second = first == std::string::npos ? first : line.find('|', first + 1);
  return second == std::string::npos ? line : line.substr(second + 1);
}

int severityOf(const std::string& message) {
  if (message.starts_with("Fatal|")) return 2;
  if (message.starts_with("Error|")) return 3;
  if (message.starts_with("Warn|")) return 4;
  if (message.starts_with("Okay|")) return 5;
  return 6;
}

class SupervisorSyslog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
    ASSERT_TRUE(daemon.Start()) << daemon.Diagnostics();
  }

  // Runs the supervisor to its end with the daemon's socket; gives its pid.
  pid_t runToTheEnd(Sandbox& box) {
    SpawnOptions options = box.SupervisorOptions();
    options.env.push_back("STARTUP_TEST_SYSLOG_SOCKET=" + daemon.Socket());
    auto [supervisor, err] = Process::Spawn(options);
    if (err) {
      ADD_FAILURE() << err.Text();
      return 0;
    }
    const std::optional<ProcessEnd> end = supervisor.Wait(kEndTimeout);
    EXPECT_TRUE(end) << "the supervisor did not end";
    return supervisor.Pid();
  }

  testing::Rsyslogd daemon;
};

// Starts with a warning (the pid file cannot be written: data/pid is a
// file), a restart, a crash of the main program, then a second supervisor
// whose main program exits: syslog gets exactly the lines of the log file,
// in order, at their severities, as facility daemon from "startup" with the
// supervisor's pid.
TEST_F(SupervisorSyslog, SendsTheLinesOfItsLogFile) {
  Sandbox box("app", kSyslogStartupBinary);
  fs::create_directories(box.AppDir() + "/data");
  ASSERT_FALSE(base::WriteFile(box.AppDir() + "/data/pid", "not a directory", 0644));
  const int restartCode = std::stoi(std::string(kRestartCodes.substr(0, kRestartCodes.find(','))));
  box.WriteFakeMain({Action::Exit(restartCode), Action::KillSelf("SEGV"), Action::Exit(3)});
  const pid_t first = runToTheEnd(box);
  const pid_t second = runToTheEnd(box);
  ASSERT_EQ(box.Runs(), 3);

  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  const std::vector<std::string> lines = Split(file, '\n');
  ASSERT_GE(lines.size(), 3u) << file;
  const std::vector<testing::SyslogRecord> got = daemon.AwaitRecords(lines.size());
  ASSERT_EQ(got.size(), lines.size()) << file << daemon.Diagnostics();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    const std::string message = withoutPidAndTime(lines[k]);
    EXPECT_EQ(got[k].msg, message);
    EXPECT_EQ(got[k].severity, severityOf(message));
    EXPECT_EQ(got[k].facility, "daemon");
    EXPECT_EQ(got[k].program, "startup");
    EXPECT_EQ(got[k].pid, lines[k].substr(0, lines[k].find('|')));
  }
  // The warning at each start of the main program, the crash and the
  // exit, each from its supervisor.
  ASSERT_EQ(got.size(), 5u) << file;
  for (std::size_t k : {0u, 1u, 3u}) {
    EXPECT_TRUE(got[k].msg.starts_with("Warn|startup|pid file not written: ")) << got[k].msg;
  }
  EXPECT_TRUE(got[2].msg.starts_with("Error|startup|main program ended by signal: SIGSEGV")) << got[2].msg;
  EXPECT_EQ(got[4].msg, "Info|startup|exit code: 3");
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].pid, std::to_string(k < 3 ? first : second));
  EXPECT_EQ(box.Stderr(), "");
}

// With no daemon listening (it was there and went away) the supervisor
// runs as ever: the loss is told once on standard error, the log file has
// every line, and before the supervisor ends, whether with the main
// program's status or through a Fatal line (the main program is missing),
// it tells how many lines it could not send.
struct WithoutDaemonCase {
  const char* name;
  bool mainProgram;  // false: missing, and so a Fatal end
  const char* inFile;
};
void PrintTo(const WithoutDaemonCase& c, std::ostream* os) { *os << c.name; }

class SupervisorWithoutDaemon : public SupervisorSyslog, public ::testing::WithParamInterface<WithoutDaemonCase> {};

TEST_P(SupervisorWithoutDaemon, RunsAndTellsWhatItLost) {
  const WithoutDaemonCase& c = GetParam();
  daemon.Stop();
  Sandbox box("app", kSyslogStartupBinary);
  if (c.mainProgram) box.WriteFakeMain({Action::Exit(3)});
  runToTheEnd(box);
  const std::string file = base::ReadFile(box.LogDir() + "/startup_latest.log").value;
  EXPECT_NE(file.find(c.inFile), std::string::npos) << file;
  const std::string err = box.Stderr();
  EXPECT_NE(err.find("could not send"), std::string::npos) << err;
  EXPECT_EQ(err.find("could not send"), err.rfind("could not send")) << err;
  // Every line of the file was lost (a Fatal line's call stack goes with
  // its line, one message).
  EXPECT_NE(err.find("SyslogTarget: 1 line was not sent\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Ends, SupervisorWithoutDaemon,
                         ::testing::Values(WithoutDaemonCase{"WithTheStatus", true, "|Info|startup|exit code: 3"},
                                           WithoutDaemonCase{"ThroughFatal", false, "|Fatal|startup|"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A daemon on a stream socket that takes nothing (its queue of connections
// full: hung at its restart, or at its limit of connections) holds the
// supervisor up at most the patience of its syslog target, at no step: the
// socket here is the test's own, which accepts only when the test asks.
class SupervisorStalledSyslog : public ::testing::Test {
 protected:
  SpawnOptions optionsFor(const Sandbox& box) const {
    SpawnOptions options = box.SupervisorOptions();
    options.env.push_back("STARTUP_TEST_SYSLOG_SOCKET=" + sink.Path());
    return options;
  }
  static std::string logFile(const Sandbox& box) { return base::ReadFile(box.LogDir() + "/startup_latest.log").value; }

  testing::TempDir dir;
  testing::StreamSink sink{dir / "log.sock"};
};

// A daemon that never accepts: the supervisor starts its main program,
// ends at once on terminate, and writes the exit code to its file.
TEST_F(SupervisorStalledSyslog, ADaemonThatNeverAcceptsHoldsNothingUp) {
  ASSERT_TRUE(sink.Fill());
  Sandbox box("app", kSyslogStartupBinary);
  box.WriteFakeMain({Action::AwaitSignal(3), Action::Exit(3)});
  {
    E2E_START(supervisor, optionsFor(box));
    ASSERT_TRUE(box.WaitForReady(1)) << "the main program was not started\n" << box.Stderr();
    ASSERT_EQ(kill(supervisor.Pid(), SIGTERM), 0);
    E2E_ASSERT_ENDS(end, supervisor, kPromptly);
    EXPECT_EQ(*end, ProcessEnd::Exited(0));
  }
  {
    E2E_START(supervisor, optionsFor(box));
    E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
    EXPECT_EQ(*end, ProcessEnd::Exited(3));
  }
  EXPECT_NE(logFile(box).find("|Info|startup|exit code: 3"), std::string::npos) << logFile(box);
  const std::string err = box.Stderr();
  EXPECT_NE(err.find("could not send"), std::string::npos) << err;
}

// A daemon that took the first line, then restarted and accepts nothing
// while the main program runs: the exit code reaches the file, and the
// supervisor ends at once.
TEST_F(SupervisorStalledSyslog, ADaemonThatJamsWhileTheMainProgramRunsKeepsNoLineFromTheFile) {
  Sandbox box("app", kSyslogStartupBinary);
  fs::create_directories(box.AppDir() + "/data");
  ASSERT_FALSE(base::WriteFile(box.AppDir() + "/data/pid", "not a directory", 0644));  // a warning at the start
  box.WriteFakeMain({Action::Trap({}, 3)});
  E2E_START(supervisor, optionsFor(box));
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stderr();
  std::vector<std::string> got;
  ASSERT_TRUE(WaitUntil(kEndTimeout, [&] {
    for (auto& r : sink.Take()) got.push_back(std::move(r));
    return !got.empty();
  })) << "the daemon got no line";
  EXPECT_NE(got[0].find("Warn|startup|pid file not written: "), std::string::npos) << got[0];

  ASSERT_TRUE(sink.Listen() && sink.Fill());  // restarted, and accepts nothing
  box.AskToLeave(1);
  // Without the line in its file, the end would have given up waiting for
  // the syslog target (after 5 s).
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(3));
  EXPECT_NE(logFile(box).find("|Info|startup|exit code: 3"), std::string::npos) << logFile(box);
}

}  // namespace
}  // namespace startup::e2e
