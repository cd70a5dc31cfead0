// The pid file against what the supervisor's own user may find planted at
// its name (a link, a FIFO with a reader or without, a leftover of a
// killed supervisor): it is replaced, never written through or waited on.
// Runs as any user, in every build; the same planted by another user, as
// root, is in the end-to-end tests.
#include "startup/supervisor/pid_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "startup/base/directory.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup {
namespace {

using testing::Exists;
using testing::LinkContent;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

TEST(PidFile, ReplacesWhatStandsAtItsNameWithoutWritingThroughOrWaiting) {
  enum class Plant { Nothing, LinkToAFile, DanglingLink, Fifo, FifoWithReader, Leftover };
  struct Case {
    const char* what;
    Plant plant;
  } cases[] = {
      {"nothing", Plant::Nothing},
      {"a link to a file", Plant::LinkToAFile},
      {"a link to a name that does not exist", Plant::DanglingLink},
      {"a FIFO nobody reads", Plant::Fifo},
      {"a FIFO someone reads", Plant::FifoWithReader},
      {"the new file of a supervisor killed in its write", Plant::Leftover},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = tmp / "data/pid", pid = dir + "/app_forked.pid", outside = tmp / "outside.txt";
    std::filesystem::create_directories(dir);
    WriteText(outside, "not the pid file's\n");
    const std::string leftover = dir + "/.app_forked.pid.0123abcd";
    base::Fd reader;
    switch (c.plant) {
      case Plant::Nothing: break;
      case Plant::LinkToAFile: std::filesystem::create_symlink(outside, pid); break;
      case Plant::DanglingLink: std::filesystem::create_symlink(tmp / "made.txt", pid); break;
      case Plant::Fifo:
      case Plant::FifoWithReader: ASSERT_EQ(::mkfifo(pid.c_str(), 0600), 0); break;
      case Plant::Leftover: WriteText(leftover, "4242"); break;
    }
    if (c.plant == Plant::FifoWithReader) reader = base::Fd(::open(pid.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const base::Directory base(base::Fd(::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), tmp.Path());

    // In a child with a bound: a write that waited on a FIFO would hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const testing::ChildResult r = testing::RunInChildUntil(
        [&] {
          PidFile file(base, "data/pid", "app_forked.pid");
          return file.Write(1234).err ? 1 : 0;
        },
        [&] { return std::chrono::steady_clock::now() > deadline; });
    EXPECT_FALSE(r.killed) << "the write waited";
    EXPECT_EQ(r.status, 0) << r.output;

    struct stat st {};
    ASSERT_EQ(::lstat(pid.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the pid file is no plain file";
    EXPECT_EQ(ReadText(pid).value_or("<missing>"), "1234");
    EXPECT_EQ(ReadText(outside).value_or("<missing>"), "not the pid file's\n");
    EXPECT_FALSE(Exists(tmp / "made.txt"));
    EXPECT_FALSE(Exists(leftover));
    if (reader) {
      char buf[16];
      EXPECT_LE(::read(reader.Get(), buf, sizeof buf), 0) << "something was written into the FIFO";
    }
  }
}

}  // namespace
}  // namespace startup
