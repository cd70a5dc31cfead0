// The console target's own bytes: the plain, flag and row outputs with
// colour wanted or suppressed, and as it is made. What every target does
// (filter, marker, closing) is in target_contract_test.
#include "startup/log/target_console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "startup/base/fd.hpp"
#include "support/heap.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

const std::string kEsc = "\x1b";

Entry entry(int level, std::string line, std::string category = "app") {
  Entry e;
  e.Level = Level(level);
  e.Category = std::move(category);
  e.FormattedMessage = std::move(line);
  return e;
}

// What a console target with these settings writes for the entry.
std::string written(bool colorMode, int colorType, const Entry& e) {
  auto t = NewConsoleTarget();
  auto out = std::make_shared<MemoryWriter>();
  t->Writer = out;
  t->ColorMode = colorMode;
  t->ColorType = colorType;
  if (base::Error err = t->Open(nullptr)) return "open failed: " + err.Text();
  t->Process(&e);
  t->Flush();
  return out->String();
}

// Runs body in a child whose colour decision is taken with a terminal as
// standard output (colour wanted) or with "NO_COLOR" set (suppressed); the
// child's report goes to the parent as usual.
testing::ChildResult withColour(bool wanted, const std::function<std::string()>& body) {
  return testing::RunInChild([&] {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 10;
    const int saved = dup(1);
    wanted ? unsetenv("NO_COLOR") : setenv("NO_COLOR", "", 1);
    setenv("TERM", "xterm", 1);
    dup2(slave, 1);
    if (color::DefaultNoColor() == wanted) return 11;
    dup2(saved, 1);
    std::string s = body();
    return base::WriteAll(1, s).err ? 12 : 0;
  });
}

// What a console target as NewConsoleTarget makes it writes for the
// entry: to standard output, itself.
std::string writtenAsMade(const Entry& e) {
  auto t = NewConsoleTarget();
  if (base::Error err = t->Open(nullptr)) return "open failed: " + err.Text();
  t->Process(&e);
  t->Flush();
  return "";
}

TEST(ConsoleTarget, BytesOfEachOutput) {
  struct Case {
    bool colorMode;
    int colorType;
    bool colourWanted;
    std::string want;
  } cases[] = {
      {false, 0, true, "T\n"},
      {true, 0, true, kEsc + "[97m[ INFO]" + kEsc + "[0mT\n"},
      {true, 2, true, kEsc + "[97mT" + kEsc + "[0m\n"},
      {false, 0, false, "T\n"},
      {true, 0, false, "[ INFO]T\n"},
      {true, 1, false, "T\n"},
  };
  for (const auto& c : cases) {
    auto r = withColour(c.colourWanted, [&] { return written(c.colorMode, c.colorType, entry(4, "T")); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.want) << "ColorMode " << c.colorMode << " ColorType " << c.colorType << " colour wanted "
                                << c.colourWanted;
  }
  // As made: every level passes, the tag is coloured exactly when colour is
  // wanted, and the line goes to standard output.
  auto wanted = withColour(true, [] { return writtenAsMade(entry(6, "D")); });
  EXPECT_EQ(wanted.output, kEsc + "[96m[DEBUG]" + kEsc + "[0mD\n");
  auto suppressed = withColour(false, [] { return writtenAsMade(entry(6, "D")); });
  EXPECT_EQ(suppressed.output, "D\n");
}

TEST(ConsoleTarget, LevelsWithoutColourAndEmptyLines) {
  auto r = withColour(true, [] {
    return written(true, 0, entry(-1, "T")) + "|" + written(true, 5, entry(-1, "T")) + "|" +
           written(false, 0, entry(4, "")) + "|" + written(true, 0, entry(1, "E"));
  });
  EXPECT_EQ(r.output, "[]T\n|T\n|\n|" + kEsc + "[91m[ERROR]" + kEsc + "[0mE\n");
}

TEST(ConsoleTarget, OpenWithoutWriterFailsAfterInitialisingTheFilter) {
  auto t = NewConsoleTarget();
  t->Writer = nullptr;
  t->SetLevels({LevelError});
  base::Error err = t->Open(nullptr);
  EXPECT_EQ(err.Text(), "ConsoleTarget.Writer cannot be nil");
  EXPECT_EQ(t->MaxLevel.Int(), -1);
}

// One huge line must not keep its memory in the target for the life of
// the process: the heap is back near where it was once the line is out.
TEST(ConsoleTarget, GivesBackWhatAHugeLineTook) {
  auto t = NewConsoleTarget();
  auto [null, err] = base::OpenFile("/dev/null", O_WRONLY);
  ASSERT_FALSE(err) << err.Text();
  t->Writer = std::make_shared<FdWriter>(null.Get());
  t->ColorMode = false;
  ASSERT_FALSE(t->Open(nullptr));
  const std::size_t before = testing::HeapInUse();
  {
    const Entry huge = entry(4, std::string(64 << 20, 'x'));
    t->Process(&huge);
    t->Flush();
  }
  const std::size_t after = testing::HeapInUse();
  EXPECT_LT(after, before + (4 << 20)) << "heap in use: " << before << " bytes before the line, " << after << " after";
}

// Records every write, as a writer on fd would see it.
class RecordingWriter final : public Writer {
 public:
  explicit RecordingWriter(int fd) : fd_(fd) {}
  base::Result<std::size_t> Write(std::string_view data) override {
    writes.emplace_back(data);
    return {data.size(), {}};
  }
  int Fd() const override { return fd_; }
  std::vector<std::string> writes;

 private:
  int fd_;
};

// Lines go out whole, in order, several to a write: on a pipe (shared with
// the child, where a write of at most PIPE_BUF bytes is never interleaved)
// no write of several lines is larger; on a file or /dev/null writes are
// larger and fewer. A line longer than a write goes out alone.
TEST(ConsoleTarget, WritesWholeLinesSizedForWhatItWritesTo) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  base::Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  auto [null, err] = base::OpenFile("/dev/null", O_WRONLY);
  ASSERT_FALSE(err) << err.Text();
  const std::string huge(80 * 1024, 'h');  // longer than any write of several lines
  struct Case {
    const char* name;
    int fd;
    std::size_t largest;  // of a write of several lines
    bool larger;          // some writes of several lines exceed PIPE_BUF
  } cases[] = {{"pipe", writeEnd.Get(), PIPE_BUF, false}, {"/dev/null", null.Get(), 64 * 1024, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = NewConsoleTarget();
    auto out = std::make_shared<RecordingWriter>(c.fd);
    t->Writer = out;
    t->ColorMode = false;
    ASSERT_FALSE(t->Open(nullptr));
    std::string want;
    std::vector<EntryPtr> batch;
    for (int i = 0; i < 3000; ++i) {
      EntryPtr e = AcquireEntry();
      e->Level = LevelInfo;
      e->FormattedMessage = i == 1500 ? huge : "line " + std::to_string(i) + std::string(40, '.');
      want += e->FormattedMessage + "\n";
      batch.push_back(std::move(e));
    }
    t->ProcessBatch(batch);
    t->Flush();
    std::string got;
    bool larger = false;
    for (const std::string& w : out->writes) {
      got += w;
      ASSERT_TRUE(w.ends_with('\n')) << "a write ends inside a line";
      if (w == huge + "\n") continue;
      EXPECT_LE(w.size(), c.largest);
      larger = larger || w.size() > PIPE_BUF;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(larger, c.larger);
    EXPECT_NE(std::find(out->writes.begin(), out->writes.end(), huge + "\n"), out->writes.end())
        << "the huge line went out with others";
  }
}

TEST(ConsoleTarget, ColorizeHelpers) {
  auto r = withColour(true, [] {
    auto t = NewConsoleTarget();
    return t->ColorizeFlag(entry(6, "x")) + "|" + t->ColorizeRow(entry(2, "y")) + "|" + t->ColorizeRow(entry(9, "z"));
  });
  EXPECT_EQ(r.output, kEsc + "[96m[DEBUG]" + kEsc + "[0mx|" + kEsc + "[93my" + kEsc + "[0m|z");
}

// The journal reads a priority at the start of each line of its stream and
// takes it off. The console puts it there when JOURNAL_STREAM names the very
// descriptor it writes to, or when told to, and nowhere else.
struct JournalCase {
  const char* name;
  JournalMode mode;
  enum class Stream { Unset, Own, Other, Malformed } stream;
  bool prefixed;
};

// The case's name in test listings.
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class ConsoleJournal : public ::testing::TestWithParam<JournalCase> {};

// "<dev>:<inode>" of what fd refers to.
std::string streamOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST_P(ConsoleJournal, PrefixesEveryLineOnlyOnItsOwnJournalStream) {
  const JournalCase& c = GetParam();
  testing::TempDir dir;
  auto [file, err] = base::OpenFile(dir / "console", O_RDWR | O_CREAT, 0644);
  ASSERT_FALSE(err);
  auto [other, otherErr] = base::OpenFile(dir / "other", O_RDWR | O_CREAT, 0644);
  ASSERT_FALSE(otherErr);
  const int fileFd = file.Get(), otherFd = other.Get();
  // In a child: the environment is the process's own.
  const testing::ChildResult r = testing::RunInChild([&] {
    switch (c.stream) {
      case JournalCase::Stream::Unset: unsetenv("JOURNAL_STREAM"); break;
      case JournalCase::Stream::Own: setenv("JOURNAL_STREAM", streamOf(fileFd).c_str(), 1); break;
      case JournalCase::Stream::Other: setenv("JOURNAL_STREAM", streamOf(otherFd).c_str(), 1); break;
      case JournalCase::Stream::Malformed: setenv("JOURNAL_STREAM", (streamOf(fileFd) + "x").c_str(), 1); break;
    }
    auto t = NewConsoleTarget();
    t->Writer = std::make_shared<FdWriter>(fileFd);
    t->ColorMode = false;
    t->JournalPriority = c.mode;
    if (t->Open(nullptr)) return 10;
    for (int level = 0; level <= 6; ++level) {
      Entry e = entry(level, "line " + std::to_string(level));
      t->Process(&e);
    }
    Entry stack = entry(1, "failed\n  src/a.cpp:12\n  src/b.cpp:34");
    t->Process(&stack);
    t->Flush();
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string want = c.prefixed ? "<2>line 0\n<3>line 1\n<4>line 2\n<5>line 3\n<6>line 4\n<6>line 5\n<7>line 6\n"
                                        "<3>failed\n<3>  src/a.cpp:12\n<3>  src/b.cpp:34\n"
                                      : "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\n"
                                        "failed\n  src/a.cpp:12\n  src/b.cpp:34\n";
  EXPECT_EQ(testing::ReadText(dir / "console").value_or(""), want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConsoleJournal,
    ::testing::Values(JournalCase{"AutomaticUnset", JournalMode::Automatic, JournalCase::Stream::Unset, false},
                      JournalCase{"AutomaticOwnStream", JournalMode::Automatic, JournalCase::Stream::Own, true},
                      JournalCase{"AutomaticOtherStream", JournalMode::Automatic, JournalCase::Stream::Other, false},
                      JournalCase{"AutomaticMalformed", JournalMode::Automatic, JournalCase::Stream::Malformed, false},
                      JournalCase{"OnUnset", JournalMode::On, JournalCase::Stream::Unset, true},
                      JournalCase{"OnOtherStream", JournalMode::On, JournalCase::Stream::Other, true},
                      JournalCase{"OffOwnStream", JournalMode::Off, JournalCase::Stream::Own, false}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

// The colour codes come after the priority, which must begin the line.
TEST(ConsoleTarget, JournalPriorityComesBeforeTheColour) {
  const testing::ChildResult r = withColour(true, [] {
    auto t = NewConsoleTarget();
    auto out = std::make_shared<MemoryWriter>();
    t->Writer = out;
    t->ColorMode = true;
    t->ColorType = 1;
    t->JournalPriority = JournalMode::On;
    if (t->Open(nullptr)) return std::string("open failed");
    Entry e = entry(1, "bad");
    t->Process(&e);
    t->Flush();
    return out->String();
  });
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.output.starts_with("<3>" + kEsc + "[")) << r.output;
  EXPECT_TRUE(r.output.ends_with("bad" + kEsc + "[0m\n")) << r.output;
}

}  // namespace
}  // namespace startup::log
