// The console target's own bytes: the plain, flag and row outputs with
// colour wanted or suppressed, and as it is made. What every target does
// (filter, marker, closing) is in target_contract_test.
#include "startup/log/target_console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "startup/base/fd.hpp"
#include "support/heap.hpp"
#include "support/subprocess.hpp"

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

TEST(ConsoleTarget, ColorizeHelpers) {
  auto r = withColour(true, [] {
    auto t = NewConsoleTarget();
    return t->ColorizeFlag(entry(6, "x")) + "|" + t->ColorizeRow(entry(2, "y")) + "|" + t->ColorizeRow(entry(9, "z"));
  });
  EXPECT_EQ(r.output, kEsc + "[96m[DEBUG]" + kEsc + "[0mx|" + kEsc + "[93my" + kEsc + "[0m|z");
}

}  // namespace
}  // namespace startup::log
