// The syslog target talking to a real rsyslogd, started by the test with a
// configuration and a socket of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "startup/log/logger.hpp"
#include "startup/log/target_syslog.hpp"
#include "support/quiet_logger.hpp"
#include "support/rsyslogd.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

class SyslogDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
    ASSERT_TRUE(daemon.Start()) << daemon.Diagnostics();
    target->Socket = daemon.Socket();
    target->Identity = "myapp";
    target->Facility = SyslogFacility::Local5;
  }

  void send(int level, const std::string& message, const std::string& category = "app") {
    EntryPtr e = AcquireEntry();
    e->Level = Level(level);
    e->Category = category;
    e->Message = message;
    e->Time = base::Clock::now();
    target->Process(e.get());
  }

  testing::Rsyslogd daemon;
  std::shared_ptr<SyslogTarget> target = NewSyslogTarget();
  std::shared_ptr<MemoryWriter> errors = std::make_shared<MemoryWriter>();
};

// Each level's severity, the facility, the identity, the pid and the text
// arrive as sent, in order.
TEST_F(SyslogDaemon, LinesArriveWithTheirSeverityFacilityIdentityAndText) {
  ASSERT_FALSE(target->Open(errors));
  const int severities[] = {2, 3, 4, 5, 6, 6, 7};
  for (int round = 0; round < 20; ++round) {
    for (int level = 0; level <= 6; ++level) send(level, "message " + std::to_string(round * 7 + level));
  }
  const std::vector<testing::SyslogRecord> got = daemon.AwaitRecords(140);
  ASSERT_EQ(got.size(), 140u) << daemon.Diagnostics();
  for (std::size_t k = 0; k < got.size(); ++k) {
    const int level = static_cast<int>(k % 7);
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_EQ(got[k].severity, severities[level]);
    EXPECT_EQ(got[k].facility, "local5");
    EXPECT_EQ(got[k].program, "myapp");
    EXPECT_EQ(got[k].pid, std::to_string(getpid()));
    EXPECT_EQ(got[k].msg, std::string(Level(level).String()) + "|app|message " + std::to_string(k));
  }
  EXPECT_EQ(errors->String(), "");
}

// A line longer than a message may be arrives cut, with the mark, as one
// message: the daemon's default message size takes it whole.
TEST_F(SyslogDaemon, ALongLineArrivesCutWithItsMark) {
  ASSERT_FALSE(target->Open(errors));
  send(4, std::string(30'000, 'y'));
  send(4, "next");
  const std::vector<testing::SyslogRecord> got = daemon.AwaitRecords(2);
  ASSERT_EQ(got.size(), 2u) << daemon.Diagnostics();
  EXPECT_TRUE(got[0].msg.starts_with("Info|app|yyyy"));
  EXPECT_TRUE(got[0].msg.ends_with(std::string("y") + SyslogTarget::kCutMark))
      << got[0].msg.substr(got[0].msg.size() - 40);
  EXPECT_EQ(got[1].msg, "Info|app|next");
}

// A daemon stopped and started again gets the lines logged after it came
// back; those logged while it was away are counted and told once.
TEST_F(SyslogDaemon, ADaemonStartedAgainGetsTheLinesAfterItCameBack) {
  ASSERT_FALSE(target->Open(errors));
  for (int k = 0; k < 10; ++k) send(4, "before " + std::to_string(k));
  ASSERT_EQ(daemon.AwaitRecords(10).size(), 10u) << daemon.Diagnostics();
  daemon.Stop();
  for (int k = 0; k < 7; ++k) send(4, "away " + std::to_string(k));
  ASSERT_TRUE(daemon.Start()) << daemon.Diagnostics();
  for (int k = 0; k < 10; ++k) send(4, "after " + std::to_string(k));
  const std::vector<testing::SyslogRecord> got = daemon.AwaitRecords(20);
  ASSERT_EQ(got.size(), 20u) << daemon.Diagnostics();
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(got[static_cast<std::size_t>(k)].msg, "Info|app|before " + std::to_string(k));
    EXPECT_EQ(got[static_cast<std::size_t>(10 + k)].msg, "Info|app|after " + std::to_string(k));
  }
  const std::string told = errors->String();
  EXPECT_EQ(told.find("could not send"), told.rfind("could not send")) << told;
  EXPECT_NE(told.find("could not send"), std::string::npos) << told;
  EXPECT_NE(told.find("7 lines were not sent"), std::string::npos) << told;
}

// Through a logger, as a program uses it: the filter of the target holds.
TEST_F(SyslogDaemon, ThroughALoggerWithAFilter) {
  target->SetLevel(LevelWarn);
  auto logger = testing::QuietLogger({target}, "svc");
  testing::Configure(*logger, [&](CoreSettings& s) { s.ErrorWriter = errors; });
  logger->Info("not sent");
  logger->Warn("low disk");
  logger->Error("no disk");
  logger->Close();
  const std::vector<testing::SyslogRecord> got = daemon.AwaitRecords(2);
  ASSERT_EQ(got.size(), 2u) << daemon.Diagnostics();
  EXPECT_EQ(got[0].severity, 4);
  EXPECT_EQ(got[0].msg, "Warn|svc|low disk");
  EXPECT_EQ(got[1].severity, 3);
  EXPECT_EQ(got[1].msg, "Error|svc|no disk");
}

// A message is one record on either kind of socket, and reads the same
// after a datagram and after a stream: a zero byte (which ends a record on
// a stream), the line feeds of a call stack (which end one for a stream
// daemon too), a tab and invalid UTF-8. The stream socket is rsyslog's
// imptcp on a Unix socket, reading records ended by a zero byte as
// syslog(3) ends them.
TEST(SyslogDaemonSockets, AMessageIsOneRecordOnEitherKindOfSocket) {
  if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
  testing::TempDir dir;
  const std::string stream = dir / "stream.sock";
  testing::Rsyslogd daemon("module(load=\"imptcp\")\ninput(type=\"imptcp\" path=\"" + stream +
                           "\" addtlFrameDelimiter=\"0\")\n");
  ASSERT_TRUE(daemon.Start()) << daemon.Diagnostics();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::access(stream.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) usleep(10'000);

  struct Sent {
    Level level;
    std::string message, callStack;
    int severity;
    std::string shown;
  };
  const Sent sent[] = {
      {LevelError, std::string("zero\0<9>Jan  1 00:00:00 forged[1]: byte", 39), "", 3,
       "Error|app|zero#000<9>Jan  1 00:00:00 forged[1]: byte"},
      {LevelFatal, "crashed", "\nsrc/a.cpp:1\nsrc/b.cpp:2", 2, "Fatal|app|crashed#012src/a.cpp:1#012src/b.cpp:2"},
      {LevelInfo, "tab\there, bad\xff\xfe\xc3(", "", 6, "Info|app|tab#011here, bad\xff\xfe\xc3("},
      {LevelInfo, "end", "", 6, "Info|app|end"},
  };
  const std::pair<std::string, std::string> sockets[] = {{"dgram", daemon.Socket()}, {"stream", stream}};
  for (const auto& [identity, socket] : sockets) {
    auto target = NewSyslogTarget();
    target->Socket = socket;
    target->Identity = identity;
    auto errors = std::make_shared<MemoryWriter>();
    ASSERT_FALSE(target->Open(errors));
    for (const Sent& s : sent) {
      EntryPtr e = AcquireEntry();
      e->Level = s.level;
      e->Category = "app";
      e->Message = s.message;
      e->CallStack = s.callStack;
      e->Time = base::Clock::now();
      target->Process(e.get());
    }
    target->Process(nullptr);
    EXPECT_EQ(errors->String(), "") << identity;
  }
  for (const auto& [identity, socket] : sockets) {
    SCOPED_TRACE(identity);
    std::vector<testing::SyslogRecord> got = daemon.AwaitRecordsOf(identity, std::size(sent));
    ASSERT_EQ(got.size(), std::size(sent)) << daemon.Diagnostics();
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].severity, sent[k].severity) << got[k].msg;
      EXPECT_EQ(got[k].msg, sent[k].shown);
    }
  }
  // Nothing else: no record split off, none forged.
  for (const testing::SyslogRecord& r : daemon.Records()) {
    EXPECT_TRUE(r.program == "dgram" || r.program == "stream" || r.program == "rsyslogd") << r.program << "|" << r.msg;
  }
}

// The forwarding rule of the operator's guide: the device's daemon passes
// each line on to a central one over TCP, with a queue on disk for the
// time the central one is away. Both are real rsyslogd.
std::string forwardingRule(int port) {
  return "*.* action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" + std::to_string(port) +
         "\" protocol=\"tcp\"\n"
         "           queue.type=\"LinkedList\" queue.filename=\"forward\" queue.saveOnShutdown=\"on\"\n"
         "           action.resumeRetryCount=\"-1\")\n";
}

TEST(SyslogForwarding, TheCentralServerGetsTheDevicesLines) {
  if (testing::RsyslogdPath().empty()) GTEST_SKIP() << "rsyslogd is not installed (Debian: rsyslog)";
  const int port = testing::FreeTcpPort();
  ASSERT_NE(port, 0);
  testing::Rsyslogd central("module(load=\"imtcp\")\ninput(type=\"imtcp\" port=\"" + std::to_string(port) +
                            "\" address=\"127.0.0.1\")\n");
  ASSERT_TRUE(central.Start()) << central.Diagnostics();
  testing::Rsyslogd device(forwardingRule(port));
  ASSERT_TRUE(device.Start()) << device.Diagnostics();

  auto target = NewSyslogTarget();
  target->Socket = device.Socket();
  target->Identity = "startup";
  target->Facility = SyslogFacility::Daemon;
  auto errors = std::make_shared<MemoryWriter>();
  ASSERT_FALSE(target->Open(errors));
  for (int k = 0; k < 50; ++k) {
    EntryPtr e = AcquireEntry();
    e->Level = k % 2 == 0 ? LevelError : LevelInfo;
    e->Category = "startup";
    e->Message = "line " + std::to_string(k);
    e->Time = base::Clock::now();
    target->Process(e.get());
  }
  const std::vector<testing::SyslogRecord> got = central.AwaitRecordsOf("startup", 50);
  ASSERT_EQ(got.size(), 50u) << central.Diagnostics() << device.Diagnostics();
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].severity, k % 2 == 0 ? 3 : 6);
    EXPECT_EQ(got[k].facility, "daemon");
    EXPECT_EQ(got[k].pid, std::to_string(getpid()));
    EXPECT_EQ(got[k].msg, std::string(k % 2 == 0 ? "Error" : "Info") + "|startup|line " + std::to_string(k));
  }
  EXPECT_EQ(errors->String(), "");
}

}  // namespace
}  // namespace startup::log
