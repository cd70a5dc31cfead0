#include "startup/ps/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "startup/base/fd.hpp"

namespace startup::ps {
namespace {

struct StatCase {
  const char* text;
  const char* binary;
  char state;
  int ppid, pgrp, sid;
  const char* error;  // "" when the text scans completely
};

// Each case starts from a fresh record for pid 7; the scan never changes pid.
const StatCase kStatCases[] = {
    // Lines that scan completely.
    {"1234 (sshd) S 1 1234 1234 0 -1 4194560 1000 0", "sshd", 'S', 1, 1234, 1234, ""},
    {"42 (my prog) R 1 42 42 0 -1", "my prog", 'R', 1, 42, 42, ""},
    {"9 () Z -1 +2 0\n", "", 'Z', -1, 2, 0, ""},
    {"9 (x) D 2147483647 -2147483648 0", "x", 'D', INT_MAX, INT_MIN, 0, ""},
    {"9 (x) S\t 7  \t8 9", "x", 'S', 7, 8, 9, ""},
    {"9 (x) S7-8+9x", "x", 'S', 7, -8, 9, ""},
    // A name holding ")" is cut there, and the scan starts inside the name.
    {"1 (a) b) S 1 2 3", "a", 'b', 0, 0, 0, "expected integer"},
    // No name to be found.
    {"", "", 0, 0, 0, 0, "no \"(\" before the command name"},
    {"1234 sshd) S 1 2 3", "", 0, 0, 0, 0, "no \"(\" before the command name"},
    {"1234 (sshd S 1 2 3", "", 0, 0, 0, 0, "no \")\" after the command name"},
    {") (x S 1 2 3", "", 0, 0, 0, 0, "no \")\" after the command name"},
    // Texts that end early keep what was read before the end.
    {"1234 (sshd)", "sshd", 0, 0, 0, 0, "unexpected EOF"},
    {"1234 (sshd) ", "sshd", 0, 0, 0, 0, "unexpected EOF"},
    {"1234 (sshd) S", "sshd", 'S', 0, 0, 0, "unexpected EOF"},
    {"1234 (sshd) S 1 2", "sshd", 'S', 1, 2, 0, "unexpected EOF"},
    {"1234 (sshd) S 1 2 -", "sshd", 'S', 1, 2, 0, "unexpected EOF"},
    // A value that is not a decimal integer, or not one that fits into int.
    {"1234 (sshd) S 1 2 x", "sshd", 'S', 1, 2, 0, "expected integer"},
    {"1234 (sshd) S 1 + 3", "sshd", 'S', 1, 0, 0, "expected integer"},
    {"1234 (sshd) S 1 -+3 4", "sshd", 'S', 1, 0, 0, "expected integer"},
    {"1234 (sshd) S 1\n2 3", "sshd", 'S', 1, 0, 0, "expected integer"},
    {"1234 (sshd) S 2147483648 2 3", "sshd", 'S', 0, 0, 0, "integer out of range"},
    {"1234 (sshd) S 1 -2147483649 3", "sshd", 'S', 1, 0, 0, "integer out of range"},
    {"1234 (sshd) S 1 2 99999999999999999999999", "sshd", 'S', 1, 2, 0, "integer out of range"},
};

TEST(ParseStat, FillsTheRecordAsFarAsTheTextAllows) {
  for (const StatCase& c : kStatCases) {
    SCOPED_TRACE(c.text);
    UnixProcess p(7);
    base::Error err = parseStat(c.text, p);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(p.pid, 7);
    EXPECT_EQ(p.binary, c.binary);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.ppid, c.ppid);
    EXPECT_EQ(p.pgrp, c.pgrp);
    EXPECT_EQ(p.sid, c.sid);
  }
}

// Every prefix of a real line, each in a heap block of exactly its size, so
// that the address sanitizer sees any read past the end.
TEST(ParseStat, EveryTruncationIsAnErrorAndStaysInBounds) {
  const std::string line = "1234 (sshd) S 1 1234 56 0 -1";
  const std::size_t complete = line.find(" 56") + 2;  // the first digit of sid
  for (std::size_t n = 0; n <= line.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<char> block(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n));
    UnixProcess p(7);
    base::Error err = parseStat(std::string_view(block.data(), block.size()), p);
    EXPECT_EQ(static_cast<bool>(err), n < complete) << err.Text();
  }
}

// The id of a process that has ended and been reaped.
int reapedPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return pid;
}

TEST(FindProcess, NoSuchProcessGivesNeitherProcessNorError) {
  for (int pid : {reapedPid(), INT_MAX, 0, -1}) {
    SCOPED_TRACE(pid);
    auto [p, err] = FindProcess(pid);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(p, nullptr);
  }
}

TEST(NewUnixProcess, UnreadableStatFileLeavesTheRecordEmpty) {
  const int pid = reapedPid();
  auto [p, err] = newUnixProcess(pid);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(err.Is(ENOENT)) << err.Text();
  EXPECT_EQ(p->pid, pid);
  EXPECT_EQ(p->ppid, 0);
  EXPECT_EQ(p->state, 0);
  EXPECT_EQ(p->binary, "");
}

TEST(FindProcess, ParentGivesItsShortCommandName) {
  const int ppid = getppid();
  auto [comm, readErr] = base::ReadFile("/proc/" + std::to_string(ppid) + "/comm");
  ASSERT_FALSE(readErr) << readErr.Text();
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  auto [p, err] = FindProcess(ppid);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Executable(), comm);
  EXPECT_LE(p->Executable().size(), 15u);
  EXPECT_EQ(p->Pid(), ppid);
}

// A child that renames itself (the kernel keeps at most 15 bytes of the
// name) and waits to be killed.
class NamedChild {
 public:
  explicit NamedChild(const char* name) {
    base::Fd r, w;
    if (base::Pipe(r, w)) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, name);
      (void)!write(w.Get(), "", 1);
      for (;;) pause();
    }
    w.Close();
    char ready;
    while (read(r.Get(), &ready, 1) < 0) {
    }
  }
  ~NamedChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0) {
    }
  }
  int Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A child rather than this process: an emulator may write the stat file of
// the emulated process itself.
TEST(FindProcess, LiveChildMatchesTheSystemCalls) {
  NamedChild child("sleeper");
  ASSERT_GT(child.Pid(), 0);
  auto [p, err] = FindProcess(child.Pid());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Pid(), child.Pid());
  EXPECT_EQ(p->PPid(), getpid());
  auto* u = dynamic_cast<UnixProcess*>(p.get());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->pgrp, getpgrp());
  EXPECT_EQ(u->sid, getsid(0));
  EXPECT_TRUE(u->state == 'S' || u->state == 'R') << u->state;  // it may not have reached pause() yet
}

TEST(FindProcess, NameWithSpaceComesOutWhole) {
  NamedChild child("my prog");
  ASSERT_GT(child.Pid(), 0);
  auto [p, err] = FindProcess(child.Pid());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Executable(), "my prog");
  EXPECT_EQ(p->PPid(), getpid());
}

TEST(FindProcess, NameWithParenthesisGivesThePartialRecordAndTheError) {
  NamedChild child("a) b)");
  ASSERT_GT(child.Pid(), 0);
  auto [p, err] = FindProcess(child.Pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(err.Text(), "scan /proc/" + std::to_string(child.Pid()) + "/stat: expected integer");
  auto* u = dynamic_cast<UnixProcess*>(p.get());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->binary, "a");
  EXPECT_EQ(u->state, 'b');
}

}  // namespace
}  // namespace startup::ps
