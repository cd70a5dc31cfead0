// The bounded writer: a descriptor whose reader never reads holds a write
// up for the patience at most, and the descriptor the writer shares is
// never made non-blocking.
#include "startup/log/bounded_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

using std::chrono::milliseconds;

// A descriptor to write to, and the other end, which the test reads or not.
struct Channel {
  base::Fd writeEnd, readEnd;
};

enum class Kind { Pipe, Socket, Terminal };
const char* nameOf(Kind k) { return k == Kind::Pipe ? "Pipe" : k == Kind::Socket ? "Socket" : "Terminal"; }

base::Result<Channel> channelOf(Kind kind) {
  Channel c;
  int fds[2];
  switch (kind) {
    case Kind::Pipe:
      if (base::Error err = base::Pipe(c.readEnd, c.writeEnd)) return {{}, err};
      break;
    case Kind::Socket:
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {{}, base::Error::FromErrno("socketpair")};
      c.writeEnd = base::Fd(fds[0]);
      c.readEnd = base::Fd(fds[1]);
      break;
    case Kind::Terminal:
      if (openpty(&fds[1], &fds[0], nullptr, nullptr, nullptr) != 0) return {{}, base::Error::FromErrno("openpty")};
      c.writeEnd = base::Fd(fds[0]);
      c.readEnd = base::Fd(fds[1]);
      break;
  }
  return {std::move(c), {}};
}

// Fills what the descriptor can take without a reader, through its own
// description made non-blocking for the while, and leaves it blocking. A
// terminal moves what it took on to its other side a moment later, which
// makes room again: it is full once it has taken nothing for a while.
void fill(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(512, 'f');
  for (int quiet = 0; quiet < 3;) {
    bool took = false;
    while (write(fd, chunk.data(), chunk.size()) > 0) took = true;
    quiet = took ? 0 : quiet + 1;
    usleep(20'000);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

bool nonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Everything waiting at the reading end.
std::string drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

// A pipe, a socket and a terminal that nobody reads, full: the first write
// gives up after the patience, with an error and nothing written; the next
// gives up at once; the shared description stays blocking. Run in a child
// with a deadline, so that a write that waits for good fails the test.
TEST(BoundedFdWriter, GivesUpOnAReaderThatNeverReads) {
  for (Kind kind : {Kind::Pipe, Kind::Socket, Kind::Terminal}) {
    SCOPED_TRACE(nameOf(kind));
    auto [c, err] = channelOf(kind);
    ASSERT_FALSE(err) << err.Text();
    const int fd = c.writeEnd.Get();
    fill(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const testing::ChildResult r = testing::RunInChildUntil(
        [&] {
          BoundedFdWriter w(fd, milliseconds(200));
          auto [n1, err1] = w.Write("first line\n");
          auto [n2, err2] = w.Write("second line\n");
          if (n1 != 0 || !err1 || n2 != 0 || !err2) return 1;
          return nonBlocking(fd) ? 2 : 0;
        },
        [&] { return std::chrono::steady_clock::now() > deadline; });
    EXPECT_FALSE(r.killed) << "a write waited for the reader";
    EXPECT_EQ(r.status, 0) << "1: a write did not give up, 2: the shared description was made non-blocking";
  }
}

// A reader that comes back gets every line written after it did; a line
// the stalled write had cut short is ended with a line feed first, so the
// next line does not continue it.
TEST(BoundedFdWriter, WritesAgainOnceTheReaderReadsAndEndsACutLine) {
  for (Kind kind : {Kind::Pipe, Kind::Socket}) {
    SCOPED_TRACE(nameOf(kind));
    auto [c, err] = channelOf(kind);
    ASSERT_FALSE(err) << err.Text();
    BoundedFdWriter w(c.writeEnd.Get(), milliseconds(100));
    const std::string longLine = std::string(8 << 20, 'a') + "\n";
    auto [cut, cutErr] = w.Write(longLine);
    ASSERT_TRUE(cutErr);
    ASSERT_GT(cut, 0u);
    ASSERT_LT(cut, longLine.size());
    const std::string before = drain(c.readEnd.Get());
    auto [n, nextErr] = w.Write("next\n");
    EXPECT_FALSE(nextErr) << nextErr.Text();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(before, longLine.substr(0, cut));
    EXPECT_EQ(drain(c.readEnd.Get()), "\nnext\n");
  }
}

// The writer writes where its descriptor points at each write: a file,
// then (after dup2) a pipe.
TEST(BoundedFdWriter, FollowsItsDescriptor) {
  testing::TempDir dir;
  auto [file, err] = base::OpenFile(dir.Path() + "/out", O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_FALSE(err) << err.Text();
  base::Fd slot(dup(file.Get()));
  BoundedFdWriter w(slot.Get(), milliseconds(100));
  EXPECT_FALSE(w.Write("to the file\n").err);
  base::Fd r, pipeEnd;
  ASSERT_FALSE(base::Pipe(r, pipeEnd));
  ASSERT_EQ(dup2(pipeEnd.Get(), slot.Get()), slot.Get());
  EXPECT_FALSE(w.Write("to the pipe\n").err);
  EXPECT_EQ(base::ReadFile(dir.Path() + "/out").value, "to the file\n");
  EXPECT_EQ(drain(r.Get()), "to the pipe\n");
}

}  // namespace
}  // namespace startup::log
