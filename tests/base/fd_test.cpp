/*
 * Checks descriptor ownership and the file helpers against the kernel's own view, through fcntl,
 * stat and readlink. The file tests each get a fresh scratch directory, while the standard-stream
 * test runs in a forked child so that closing descriptors leaves the test runner's own streams
 * alone.
 */
#include "startup/base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace startup::base {
namespace {

class FdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/fd_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST_F(FdTest, EveryDescriptorIsCloseOnExec) {
  auto [f, err] = OpenFile(dir_ + "/a", O_WRONLY | O_CREAT, 0600);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(closeOnExec(f.Get()));
  Fd r, w;
  ASSERT_FALSE(Pipe(r, w, O_NONBLOCK));
  EXPECT_TRUE(closeOnExec(r.Get()));
  EXPECT_TRUE(closeOnExec(w.Get()));
  EXPECT_TRUE(fcntl(w.Get(), F_GETFL) & O_NONBLOCK);
}

TEST_F(FdTest, MoveTransfersOwnershipAndCloseReleases) {
  auto [f, err] = OpenFile(dir_ + "/a", O_WRONLY | O_CREAT, 0600);
  ASSERT_FALSE(err);
  const int raw = f.Get();
  Fd moved = std::move(f);
  EXPECT_FALSE(f);
  EXPECT_EQ(moved.Get(), raw);
  EXPECT_FALSE(moved.Close());
  EXPECT_FALSE(moved);
  // The kernel no longer knows the number, so it was really closed. This holds only because
  // nothing opened since could have reused it.
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
}

TEST_F(FdTest, WriteFileAndReadFile) {
  const std::string path = dir_ + "/pid";
  ASSERT_FALSE(WriteFile(path, "12345", 0644));
  // Shorter than the first text on purpose: without truncation the file would read 77345.
  ASSERT_FALSE(WriteFile(path, "77", 0644));  // truncates
  auto [content, err] = ReadFile(path);
  ASSERT_FALSE(err);
  EXPECT_EQ(content, "77");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
  Error missing = ReadFile(dir_ + "/nope").err;
  EXPECT_TRUE(missing.Is(ENOENT));
  EXPECT_NE(missing.Text().find("/nope"), std::string::npos);
}

// A program started with standard streams closed: each closed one is
// opened on /dev/null (so the next descriptor opened is not 0, 1 or 2),
// and one that is open is left alone.
TEST(StandardStreams, ClosedOnesAreOpenedOnDevNull) {
  // The child can't report through the test framework, so it gathers failures as bits and hands
  // them over as its exit status.
  const pid_t pid = fork();
  if (pid == 0) {
    const int kept = open("/dev/zero", O_RDONLY);
    // Stream 1 gets a target other than /dev/null, so that a needless reopening would show.
    dup2(kept, 1);
    close(0);
    close(2);
    int failures = OpenStandardStreams() ? 1 : 0;
    char target[64] = {};
    for (int fd : {0, 2}) {
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      // readlink adds no terminating zero, so the strings below are built from the length n.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n < 0 || std::string(target, static_cast<std::size_t>(n)) != "/dev/null") failures |= 2;
      if (closeOnExec(fd)) failures |= 4;  // a child inherits them too
    }
    const ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
    if (n < 0 || std::string(target, static_cast<std::size_t>(n)) != "/dev/zero") failures |= 8;
    // The kernel gives out the lowest free number, so a result above 2 proves that 0, 1 and 2 are
    // all taken.
    auto [next, err] = OpenFile("/dev/null", O_RDONLY);
    if (err || next.Get() <= 2) failures |= 16;
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "failures (bits): 1 error, 2 not /dev/null, 4 close-on-exec, 8 open one changed, "
         "16 next descriptor is a standard one";
}

}  // namespace
}  // namespace startup::base
