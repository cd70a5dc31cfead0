// Under systemd the supervisor's console is the journal: its lines begin
// with their syslog priority when JOURNAL_STREAM names its standard output,
// and are as ever otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"
#include "e2e/settings.hpp"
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

}  // namespace
}  // namespace startup::e2e
