// Under systemd the supervisor's console is the journal: its lines begin
// with their syslog priority when JOURNAL_STREAM names its standard output,
// and are as ever otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"

namespace startup::e2e {
namespace {

// "<dev>:<inode>" of the file at path.
std::string streamOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct JournalCase {
  const char* name;
  bool ownStream;  // JOURNAL_STREAM names the supervisor's standard output
};

// The case's name in test listings.
void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class JournalStreamTest : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalStreamTest, PrioritiesOnlyOnItsOwnStream) {
  Sandbox box;
  box.WriteFakeMain({Action::KillSelf("SEGV")});
  SpawnOptions options = box.SupervisorOptions();
  ASSERT_FALSE(base::WriteFile(options.stdoutPath, "", 0644));
  ASSERT_FALSE(base::WriteFile(options.stderrPath, "", 0644));
  // Standard error is a stream of its own: naming it must change nothing.
  const std::string named = GetParam().ownStream ? options.stdoutPath : options.stderrPath;
  options.env.push_back("JOURNAL_STREAM=" + streamOf(named));
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);

  const std::vector<std::string> lines = box.StdoutLines();
  ASSERT_GE(lines.size(), 2u) << box.Stdout();
  const std::string pid = std::to_string(supervisor.Pid()) + "|";
  // The child's command line at Debug, the crash at Error.
  const std::string debugPrefix = GetParam().ownStream ? "<7>" + pid : pid;
  const std::string errorPrefix = GetParam().ownStream ? "<3>" + pid : pid;
  EXPECT_TRUE(lines.front().starts_with(debugPrefix)) << box.Stdout();
  EXPECT_TRUE(lines.back().starts_with(errorPrefix)) << box.Stdout();
  EXPECT_NE(lines.back().find("|Error|startup|main program ended by signal: SIGSEGV"), std::string::npos)
      << box.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Streams, JournalStreamTest,
                         ::testing::Values(JournalCase{"StandardOutput", true}, JournalCase{"Other", false}),
                         [](const ::testing::TestParamInfo<JournalCase>& info) {
                           return std::string(info.param.name);
                         });

// A Fatal line (the main program cannot start) goes to standard output and
// is copied to standard error; each stream's lines carry the priority
// (critical, <2>) when JOURNAL_STREAM names that stream, as both streams of
// a service do when they share the journal's.
struct FatalCase {
  const char* name;
  bool namesStdout;
  bool namesStderr;
  bool shared;  // both streams go to one file, as to one journal stream
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalCopyTest : public ::testing::TestWithParam<FatalCase> {};

// The lines of text that hold the Fatal line or its call stack: from the
// Fatal line on.
std::vector<std::string> fatalReport(const std::string& text) {
  const std::vector<std::string> lines = Split(text, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("|Fatal|startup|") != std::string::npos) return {lines.begin() + i, lines.end()};
  }
  return {};
}

void expectPrefixed(const std::vector<std::string>& report, bool prefixed, const std::string& where) {
  ASSERT_FALSE(report.empty()) << where;
  for (const std::string& line : report) {
    if (line.empty()) continue;
    EXPECT_EQ(line.starts_with("<2>"), prefixed) << where << ": " << line;
  }
}

TEST_P(FatalCopyTest, CarriesThePriorityOnEachJournalStream) {
  const FatalCase& c = GetParam();
  Sandbox box;  // no main program: its start fails, Fatal
  SpawnOptions options = box.SupervisorOptions();
  if (c.shared) options.stderrPath = options.stdoutPath;
  ASSERT_FALSE(base::WriteFile(options.stdoutPath, "", 0644));
  ASSERT_FALSE(base::WriteFile(options.stderrPath, "", 0644));
  if (c.namesStdout || c.namesStderr) {
    options.env.push_back("JOURNAL_STREAM=" + streamOf(c.namesStdout ? options.stdoutPath : options.stderrPath));
  }
  E2E_START(supervisor, options);
  E2E_ASSERT_ENDS(end, supervisor, kEndTimeout);
  EXPECT_EQ(*end, ProcessEnd::Exited(2));

  if (c.shared) {
    const std::vector<std::string> report = fatalReport(box.Stdout());
    const auto fatalLines = std::count_if(report.begin(), report.end(), [](const std::string& line) {
      return line.find("|Fatal|startup|") != std::string::npos;
    });
    EXPECT_EQ(fatalLines, 2) << box.Stdout();
    expectPrefixed(report, true, box.Stdout());
    return;
  }
  expectPrefixed(fatalReport(box.Stdout()), c.namesStdout, "standard output:\n" + box.Stdout());
  expectPrefixed(fatalReport(box.Stderr()), c.namesStderr, "standard error:\n" + box.Stderr());
}

INSTANTIATE_TEST_SUITE_P(Streams, FatalCopyTest,
                         ::testing::Values(FatalCase{"BothOnOneStream", true, true, true},
                                           FatalCase{"StandardOutput", true, false, false},
                                           FatalCase{"StandardError", false, true, false},
                                           FatalCase{"Neither", false, false, false}),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace startup::e2e
