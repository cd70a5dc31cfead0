// The syslog target's own bytes and its behaviour towards a socket that is
// missing, comes back, or is never read. What every target does (filter,
// marker, closing) is in target_contract_test; the same target talking to
// a real rsyslogd is in syslog_daemon_test.
#include "startup/log/target_syslog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "startup/log/internal/syslog_message.hpp"
#include "support/datagram_sink.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

EntryPtr entry(int level, std::string message, std::string category = "app") {
  EntryPtr e = AcquireEntry();
  e->Level = Level(level);
  e->Category = std::move(category);
  e->Message = std::move(message);
  e->Time = base::Clock::now();
  e->FormattedMessage = "formatted " + e->Message;
  return e;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SyslogTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target->Socket = sink.Path();
    target->Identity = "ident";
  }
  void send(int level, const std::string& message) {
    EntryPtr e = entry(level, message);
    target->Process(e.get());
  }

  testing::TempDir dir;
  testing::DatagramSink sink{dir / "log.sock"};
  std::shared_ptr<SyslogTarget> target = NewSyslogTarget();
  std::shared_ptr<MemoryWriter> errors = std::make_shared<MemoryWriter>();
};

// "<PRI>Mmm dd hh:mm:ss ident[pid]: " as syslog(3) sends it locally, then
// the level, the category, the message and the call stack.
TEST_F(SyslogTargetTest, SendsWhatSyslogSends) {
  target->Facility = SyslogFacility::Local3;
  ASSERT_FALSE(target->Open(errors));
  EntryPtr e = entry(1, "disk full", "store");
  e->CallStack = "\nsrc/a.cpp:1";
  target->Process(e.get());
  const std::vector<std::string> got = sink.Take();
  ASSERT_EQ(got.size(), 1u);
  const std::regex layout(
      R"(<155>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] \d\d:\d\d:\d\d ident\[)" +
      std::to_string(getpid()) + R"(\]: Error\|store\|disk full\nsrc/a\.cpp:1)");
  EXPECT_TRUE(std::regex_match(got[0], layout)) << got[0];
  EXPECT_EQ(errors->String(), "");
}

// Facility user and the program's own name unless set.
TEST_F(SyslogTargetTest, DefaultsAreUserAndTheProgramName) {
  target->Identity.clear();
  ASSERT_FALSE(target->Open(errors));
  for (int level = 0; level <= 6; ++level) send(level, "m");
  const std::vector<std::string> got = sink.Take();
  ASSERT_EQ(got.size(), 7u);
  const int severities[] = {2, 3, 4, 5, 6, 6, 7};
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_TRUE(got[k].starts_with("<" + std::to_string(8 + severities[k]) + ">")) << got[k];
    EXPECT_NE(got[k].find(" " + std::string(program_invocation_short_name) + "["), std::string::npos) << got[k];
  }
}

// The timestamp is the entry's local time, the day padded with a space.
TEST(SyslogMessage, TimestampAndCut) {
  testing::ScopedTz tz("UTC0");
  std::string out;
  const internal::SyslogHeader h{30, base::Clock::from_time_t(1704164645), "id", 7};  // 2024-01-02 03:04:05
  internal::MakeSyslogMessage(out, h, "text", 100, "[cut]");
  EXPECT_EQ(out, "<30>Jan  2 03:04:05 id[7]: text");
  internal::MakeSyslogMessage(out, h, "0123456789", 30, "[cut]");
  EXPECT_EQ(out, "<30>Jan  2 03:04:05 id[7]: [cut]");
  internal::MakeSyslogMessage(out, h, "0123456789", 35, "[cut]");
  EXPECT_EQ(out, "<30>Jan  2 03:04:05 id[7]: 012[cut]");
  // A cut never splits a character: "é" is two bytes.
  internal::MakeSyslogMessage(out, h, "01\xc3\xa9xyz0123456789", 35, "[cut]");
  EXPECT_EQ(out, "<30>Jan  2 03:04:05 id[7]: 01[cut]");
}

// A line longer than a message may be is cut with a visible mark: one
// message, never two.
TEST_F(SyslogTargetTest, CutsALongLineIntoOneMarkedMessage) {
  ASSERT_FALSE(target->Open(errors));
  send(4, std::string(50'000, 'x'));
  send(4, "after");
  const std::vector<std::string> got = sink.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), SyslogTarget::kMaxMessage);
  EXPECT_TRUE(got[0].ends_with(std::string("x") + SyslogTarget::kCutMark));
  EXPECT_TRUE(got[1].ends_with("|app|after"));
}

// No socket at the opening: told once, the target stays in, and the lines
// go as soon as the socket is there; the count of those lost is told once.
TEST_F(SyslogTargetTest, AMissingSocketIsToldOnceAndLookedForAtEachLine) {
  sink.Unbind();
  ASSERT_FALSE(target->Open(errors)) << "a missing daemon does not keep the target out";
  EXPECT_FALSE(target->Connected());
  for (int k = 0; k < 5; ++k) send(4, "lost " + std::to_string(k));
  EXPECT_EQ(count(errors->String(), "could not send"), 1) << errors->String();
  EXPECT_EQ(target->Unsent(), 5u);

  ASSERT_TRUE(sink.Bind());
  send(4, "back");
  const std::vector<std::string> got = sink.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("|back"));
  EXPECT_EQ(count(errors->String(), "5 lines were not sent"), 1) << errors->String();
  EXPECT_EQ(count(errors->String(), "could not send"), 1) << errors->String();
}

// A socket made anew (a daemon restarted) is connected to at the next
// line, which is not lost.
TEST_F(SyslogTargetTest, ReconnectsToASocketMadeAnew) {
  ASSERT_FALSE(target->Open(errors));
  send(4, "one");
  ASSERT_TRUE(sink.Bind());
  send(4, "two");
  const std::vector<std::string> got = sink.Take();
  ASSERT_EQ(got.size(), 1u) << "the first went to the old socket";
  EXPECT_TRUE(got[0].ends_with("|two"));
  EXPECT_EQ(errors->String(), "");
}

// A socket nobody reads: the first line that finds it full waits at most
// Patience, the following ones not at all until one is taken again; the
// loss is told once, and its count at the close.
TEST_F(SyslogTargetTest, ASocketNobodyReadsHoldsTheLinesAtMostPatience) {
  target->Patience = std::chrono::milliseconds(200);
  ASSERT_FALSE(target->Open(errors));
  constexpr int kLines = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kLines; ++k) send(4, "line " + std::to_string(k));
  const auto took = std::chrono::steady_clock::now() - start;
  // Waiting Patience for each lost line would take minutes; a generous
  // bound, far above one wait.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(count(errors->String(), "could not send"), 1) << errors->String();
  const std::size_t unsent = target->Unsent();
  EXPECT_GT(unsent, 0u);

  target->Process(nullptr);  // the close tells the count
  const std::size_t arrived = sink.Take().size();
  EXPECT_EQ(arrived + unsent, static_cast<std::size_t>(kLines));
  EXPECT_EQ(count(errors->String(), std::to_string(unsent) + " lines were not sent"), 1) << errors->String();
  EXPECT_EQ(target->Unsent(), 0u);
}

}  // namespace
}  // namespace startup::log
