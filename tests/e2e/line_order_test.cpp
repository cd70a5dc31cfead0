// The supervisor's lines and its main program's output on the console they
// share, in the order a person reading it expects: the command line the
// supervisor runs before the program's first line, and the signal it
// received before the program's reaction to it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/assertions.hpp"
#include "e2e/process.hpp"
#include "e2e/sandbox.hpp"

namespace startup::e2e {
namespace {

// The index of the first line that holds text, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

struct OrderCase {
  const char* name;
  int signo;
  const char* logged;    // as the supervisor names the signal
  const char* reaction;  // what the main program prints on it
};
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class LineOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LineOrderTest, SupervisorLinesComeBeforeTheMainProgramsAnswer) {
  const OrderCase& c = GetParam();
  Sandbox box;
  box.WriteFakeMain({Action::Say("first output of the main program")});
  E2E_START(supervisor, box.SupervisorOptions({"--order-test"}));
  ASSERT_TRUE(box.WaitForReady(1)) << box.Stdout() << box.Stderr();
  ASSERT_EQ(kill(supervisor.Pid(), c.signo), 0);
  E2E_ASSERT_ENDS(end, supervisor, kPromptly);
  EXPECT_EQ(*end, ProcessEnd::Exited(0));
  ASSERT_TRUE(WaitUntil(kPromptly, [&] { return indexOf(box.StdoutLines(), c.reaction) >= 0; })) << box.Stdout();

  const std::vector<std::string> lines = box.StdoutLines();
  const int commandLine = indexOf(lines, "|Debug|startup|" + box.MainProgram() + " --order-test");
  const int first = indexOf(lines, "first output of the main program");
  ASSERT_GE(commandLine, 0) << box.Stdout();
  ASSERT_GE(first, 0) << box.Stdout();
  EXPECT_LT(commandLine, first) << box.Stdout();
  const int received = indexOf(lines, std::string("|Debug|startup|received signal: ") + c.logged);
  ASSERT_GE(received, 0) << box.Stdout();
  EXPECT_LT(received, indexOf(lines, c.reaction)) << box.Stdout();
}

const OrderCase kOrderCases[] = {
    {"Terminate", SIGTERM, "terminated", "reacting to TERM"},
    {"Interrupt", SIGINT, "interrupt", "reacting to INT"},
};
INSTANTIATE_TEST_SUITE_P(Supervisor, LineOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace startup::e2e
