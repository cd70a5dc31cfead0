/*
 * Checks when colour is suppressed and which escape sequences a Color writes. The default decision
 * depends on the environment and on descriptor 1, so those tests set both up inside a child
 * process and read the answer from its exit status. The Color tests run in this process, and most
 * set noColor themselves so that the expected text does not depend on where the tests run.
 */
#include "startup/color/color.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "support/subprocess.hpp"

namespace startup::color {
namespace {

// The decision, taken in a fresh process with the given environment and
// standard output: 1 when colour is suppressed, 0 when wanted.
int decideIn(const char* noColor, const char* term, int stdoutFd) {
  // The environment and descriptor 1 are changed in the child alone, so one case cannot affect the
  // next or the test's own output.
  auto r = testing::RunInChild([&] {
    noColor ? setenv("NO_COLOR", noColor, 1) : unsetenv("NO_COLOR");
    term ? setenv("TERM", term, 1) : unsetenv("TERM");
    int flagsBefore = fcntl(stdoutFd, F_GETFL);
    dup2(stdoutFd, 1);
    bool decided = DefaultNoColor();
    // Descriptor 1 now shares the open file, and so the status flags, of stdoutFd. Status 3
    // matches no expected value, so a change of flags fails the case.
    if (fcntl(1, F_GETFL) != flagsBefore) return 3;  // the question changed the descriptor
    return decided ? 1 : 0;
  });
  return r.status;
}

TEST(DefaultNoColor, DecidedByEnvironmentThenTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct {
    const char* noColor;
    const char* term;
    int fd;
    int want;
  } cases[] = {
      {nullptr, "xterm", slave, 0},       // a terminal: colour
      {nullptr, nullptr, slave, 0},       // TERM unset counts as empty
      {"", "xterm", slave, 1},            // NO_COLOR present, even empty
      {"1", "xterm", slave, 1},           //
      {nullptr, "dumb", slave, 1},        // a dumb terminal
      {nullptr, "Dumb", slave, 0},        // compared exactly
      {nullptr, "xterm", pipeFds[1], 1},  // a pipe
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideIn(c.noColor, c.term, c.fd), c.want)
        << "NO_COLOR=" << (c.noColor ? c.noColor : "(unset)") << " TERM=" << (c.term ? c.term : "(unset)");
  }
  close(master);
  close(slave);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(DefaultNoColor, StandardErrorBeingATerminalDoesNotCount) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Descriptors 0 and 2 are the terminal and only 1 is /dev/null, so an answer of 1 shows that
  // standard output alone is asked.
  auto r = testing::RunInChild([&] {
    unsetenv("NO_COLOR");
    setenv("TERM", "xterm", 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(slave, 2);
    dup2(slave, 0);
    return DefaultNoColor() ? 1 : 0;
  });
  EXPECT_EQ(r.status, 1);
  close(master);
  close(slave);
}

TEST(Color, EscapeSequences) {
  Color c;
  c.noColor = false;
  c.Add(Bold, FgRed);
  EXPECT_EQ(c.sequence(), "1;31");
  EXPECT_EQ(c.format(), "\x1b[1;31m");
  EXPECT_EQ(c.unformat(), "\x1b[0m");
  EXPECT_EQ(c.wrap("abc"), "\x1b[1;31mabc\x1b[0m");
  EXPECT_EQ(c.wrap(""), "\x1b[1;31m\x1b[0m");
  EXPECT_EQ(c.SprintFunc()("abc"), "\x1b[1;31mabc\x1b[0m");
  EXPECT_EQ(c.SprintFunc()(1, 2), "\x1b[1;31m1 2\x1b[0m");

  Color empty;
  empty.noColor = false;
  // Without parameters the sequence between "[" and "m" is empty, but the escape is still written.
  EXPECT_EQ(empty.format(), "\x1b[m");
  EXPECT_EQ(empty.unformat(), "\x1b[0m");

  Color negative;
  negative.Add(-3, 7);
  EXPECT_EQ(negative.sequence(), "-3;7");
}

TEST(Color, OwnSettingOverridesTheDefault) {
  Color on, off, inherit;
  on.noColor = false;
  off.noColor = true;
  on.Add(FgHiWhite);
  off.Add(FgHiWhite);
  inherit.Add(FgHiWhite);
  EXPECT_EQ(on.wrap("x"), "\x1b[97mx\x1b[0m");
  EXPECT_EQ(off.wrap("x"), "x");
  // With noColor unset the result varies with the terminal and environment of the test run, so it
  // is compared with the default and not with a fixed value.
  EXPECT_EQ(inherit.isNoColorSet(), DefaultNoColor());
}

TEST(Color, NewReadsNoColorWhenItRuns) {
  unsetenv("NO_COLOR");
  Color plain = New(FgHiCyan);
  EXPECT_FALSE(plain.noColor.has_value());
  setenv("NO_COLOR", "", 1);
  Color suppressed = New(FgHiCyan);
  // Removed before the checks: the suppression must come from the value New stored in noColor, not
  // from a later look at the environment.
  unsetenv("NO_COLOR");
  ASSERT_TRUE(suppressed.noColor.has_value());
  EXPECT_TRUE(*suppressed.noColor);
  EXPECT_EQ(suppressed.params, std::vector<Attribute>{FgHiCyan});
  EXPECT_EQ(suppressed.wrap("x"), "x");
}

}  // namespace
}  // namespace startup::color
