// The syslog target's own bytes and its behaviour towards a socket that is
// missing, comes back, or is never read. What every target does (filter,
// marker, closing) is in target_contract_test; the same target talking to
// a real rsyslogd is in syslog_daemon_test.
#include "startup/log/target_syslog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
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
// the level, the category, the message and the call stack, its line feeds
// escaped as rsyslog shows them.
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
      std::to_string(getpid()) + R"(\]: Error\|store\|disk full#012src/a\.cpp:1)");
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

// Each byte below 0x20 is "#" and three octal digits, as rsyslog shows it:
// no byte of a message ends its record or begins another, on a datagram or
// a stream socket. Every other byte passes as it is, invalid UTF-8 and a
// "#" of the message's own included.
TEST(SyslogMessage, ControlBytesAreEscapedAsRsyslogShowsThem) {
  testing::ScopedTz tz("UTC0");
  const internal::SyslogHeader h{30, base::Clock::from_time_t(1704164645), "id", 7};
  const std::string head = "<30>Jan  2 03:04:05 id[7]: ";
  struct Case {
    std::string text, sent;
  };
  const Case cases[] = {
      {std::string("zero\0byte", 9), "zero#000byte"},
      {"tab\there", "tab#011here"},
      {"one\ntwo\r\n", "one#012two#015#012"},
      {"\x01\x1b[31m\x1f", "#001#033[31m#037"},
      {"del\x7f kept", "del\x7f kept"},
      {"bad\xff\xfe\xc3( utf-8", "bad\xff\xfe\xc3( utf-8"},
      {"#000 as typed", "#000 as typed"},
      {std::string("\0<9>Jan  1 00:00:00 forged[1]: x", 32), "#000<9>Jan  1 00:00:00 forged[1]: x"},
  };
  std::string out;
  for (const Case& c : cases) {
    internal::MakeSyslogMessage(out, h, c.text, 1000, "[cut]");
    EXPECT_EQ(out, head + c.sent);
  }
  // The identity is escaped too.
  const internal::SyslogHeader odd{30, h.time, std::string_view("a\nb", 3), 7};
  internal::MakeSyslogMessage(out, odd, "x", 1000, "[cut]");
  EXPECT_EQ(out, "<30>Jan  2 03:04:05 a#012b[7]: x");
}

// A cut counts the escaped bytes and never splits an escape.
TEST(SyslogMessage, ACutKeepsEscapesWhole) {
  testing::ScopedTz tz("UTC0");
  const internal::SyslogHeader h{30, base::Clock::from_time_t(1704164645), "id", 7};
  const std::string head = "<30>Jan  2 03:04:05 id[7]: ";  // 27 bytes
  std::string out;
  const std::string text = "ab\ncd\n0123456789";  // "ab#012cd#0120123456789"
  struct Case {
    std::size_t limit;
    std::string kept;
  };
  const Case cases[] = {{head.size() + 5 + 5, "ab"},        {head.size() + 6 + 5, "ab#012"},
                        {head.size() + 7 + 5, "ab#012c"},   {head.size() + 10 + 5, "ab#012cd"},
                        {head.size() + 11 + 5, "ab#012cd"}, {head.size() + 12 + 5, "ab#012cd#012"}};
  for (const Case& c : cases) {
    internal::MakeSyslogMessage(out, h, text, c.limit, "[cut]");
    EXPECT_EQ(out, head + c.kept + "[cut]") << "limit " << c.limit;
    EXPECT_LE(out.size(), c.limit);
  }
  // A text of nothing but control bytes is escaped only as far as the
  // message reaches.
  internal::MakeSyslogMessage(out, h, std::string(100'000, '\n'), 1000, "[cut]");
  EXPECT_LE(out.size(), 1000u);
  EXPECT_TRUE(out.ends_with("#012[cut]")) << out.substr(out.size() - 20);
}

// The text escaped byte by byte, for the check below: the units of the
// escaped text, each a byte or an escape.
std::vector<std::string> escapedUnits(const std::string& text) {
  std::vector<std::string> units;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      units.push_back({'#', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                       static_cast<char>('0' + (b & 7))});
    } else {
      units.emplace_back(1, c);
    }
  }
  return units;
}

// Whether a cut of text at its byte at ends inside a valid UTF-8
// character: after its first byte and the continuation bytes it calls for.
bool splitsCharacter(const std::string& text, std::size_t at) {
  auto continuation = [&](std::size_t k) { return (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80; };
  if (at >= text.size() || !continuation(at)) return false;
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    if (continuation(at - back)) continue;
    const auto first = static_cast<unsigned char>(text[at - back]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return length > back;
  }
  return false;
}

// Any text and any limit give one record: no byte below 0x20, no more than
// the limit, and the text escaped whole, or cut at most a few bytes short
// of the room after a whole escape and before a whole UTF-8 character (a
// run of more continuation bytes than a character has is cut as bytes).
TEST(SyslogMessage, AnyTextAndLimitGiveOneWholeRecord) {
  testing::ScopedTz tz("UTC0");
  const internal::SyslogHeader h{30, base::Clock::from_time_t(1704164645), "id", 7};
  const std::size_t head = 27, mark = 5;
  const char alphabet[] = {'\0', '\n',   '\t',   '\x1f', '#',    '0',    '7',
                           'a',  '\xc3', '\xa9', '\xe2', '\x82', '\xac', '\xff'};
  std::mt19937 random(31);
  std::string out;
  for (int round = 0; round < 5000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    const std::size_t limit = head + mark + random() % 60;
    internal::MakeSyslogMessage(out, h, text, limit, "[cut]");
    SCOPED_TRACE(::testing::PrintToString(text) + " in " + std::to_string(limit));
    ASSERT_LE(out.size(), limit);
    ASSERT_EQ(std::count_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }), 0);
    std::string full;
    std::vector<std::size_t> boundaries{0};
    for (const std::string& u : escapedUnits(text)) {
      full += u;
      boundaries.push_back(full.size());
    }
    const std::string body = out.substr(head);
    if (head + full.size() <= limit) {
      ASSERT_EQ(body, full);
      continue;
    }
    ASSERT_TRUE(body.ends_with("[cut]"));
    const std::string kept = body.substr(0, body.size() - mark);
    ASSERT_TRUE(full.starts_with(kept));
    ASSERT_TRUE(std::find(boundaries.begin(), boundaries.end(), kept.size()) != boundaries.end());
    ASSERT_FALSE(splitsCharacter(full, kept.size()));
    ASSERT_GE(kept.size() + 6, limit - head - mark);
  }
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
