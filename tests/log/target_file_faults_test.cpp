// The file target when the file system refuses: a directory that cannot be
// made, a write the disk cuts short or refuses, a full file system, a
// rename that fails, a file deleted from under it.
#include <gtest/gtest.h>

#include "file_target_fixture.hpp"
#include "startup/log/target_file.hpp"

namespace startup::log {
namespace {

using namespace fixture;

class FileTargetFaults : public FileTargetTest {};

// ---- Failures of the file system ----

TEST_F(FileTargetFaults, ADirectoryThatCannotBeMadeIsPrintedAndTheNextLineTriesAgain) {
  const std::string phrase = "FileTarget was unable to create a log file: ";
  const std::string writeError = "FileTarge write error: ";
  for (bool asBatch : {false, true}) {
    SCOPED_TRACE(asBatch ? "two lines in one batch" : "two lines one by one");
    TempDir dir;
    WriteText(dir / "logs", "a plain file where the directory should be\n");
    auto printedTo = std::make_shared<MemoryWriter>();
    auto t = NewFileTarget();
    t->FileName = dir / kDated;
    t->Now = clock.Fn();
    ASSERT_FALSE(t->Open(printedTo));
    feed(*t, {"lost", "lost too"}, asBatch);

    const std::string printed = printedTo->String();
    std::vector<std::string> got;
    for (std::size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1) {
      got.push_back(printed.substr(at, end - at));
    }
    ASSERT_EQ(got.size(), 8u) << printed;
    // For each line: the directory error once for each creation attempt (the
    // write's and the rotation's), the write error, and the rotation's line,
    // which says the phrase once.
    ASSERT_TRUE(got[1].starts_with(writeError + phrase)) << got[1];
    const std::string cause = got[1].substr(writeError.size() + phrase.size());
    EXPECT_FALSE(cause.empty());
    EXPECT_FALSE(cause.starts_with("FileTarget")) << cause;
    EXPECT_TRUE(got[0].starts_with("mkdir " + dir / "logs")) << got[0];
    const std::vector<std::string> want = {got[0], writeError + phrase + cause, got[0], phrase + cause};
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4), want);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()), want);
    EXPECT_EQ(t->Fd(), -1);

    // However many lines fail, the file is recorded once, and each line
    // prints the same four lines.
    feed(*t, std::vector<std::string>(1000, "lost"), asBatch);
    EXPECT_EQ(t->CountFiles(), 1);
    EXPECT_EQ(lineCount(printedTo->String()), 4u * 1002) << "four lines for each failed line";
    const std::string printedAll = printedTo->String();

    std::filesystem::remove(dir / "logs");
    feed(*t, {"kept"}, asBatch);
    EXPECT_EQ(ReadText(dir / kToday).value_or("<missing>"), "kept\n")
        << "the next line tries again; the failed ones are lost";
    EXPECT_EQ(printedTo->String(), printedAll) << "nothing more is printed";
  }
}

// Runs body in a child whose files may not grow beyond limit bytes: a write
// that crosses the limit is cut short there, and the next one fails with
// EFBIG, as on a full disk. What body prints comes back.
testing::ChildResult withFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
  return testing::RunInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r {};
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
    r.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
    body();
    std::fflush(stdout);
    return 0;
  });
}

TEST_F(FileTargetFaults, AFailedWriteIsPrintedAndTheFileStaysOpen) {
  const testing::ChildResult r = withFileSizeLimit(0, [&] {
    auto t = target("app.log");
    t->Rotate = false;
    t->DisableSymlink = true;
    if (t->Open(errors)) return;
    feed(*t, {"a", "b"});
    std::printf("%sopen %d, counted %lld\n", errors->String().c_str(), t->Fd() >= 0,
                static_cast<long long>(t->currentBytes()));
  });
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string cause = "write " + tmp / "app.log" + ": " + std::strerror(EFBIG) + "\n";
  EXPECT_EQ(r.output, "FileTarge write error: " + cause + "FileTarge write error: " + cause + "open 1, counted 0\n")
      << "one error for each line; the file stays open, and a failed write is not counted";
  EXPECT_EQ(content("app.log"), "");
}

// A disk that fills up in the middle of a line (here a limit on the size of
// the child's files): the part of the line that went in is taken off
// again, so that the file holds whole lines only, and the lines after the
// disk has room again do not continue the cut one. Each line lost is
// printed once; the lines kept are counted.
TEST_F(FileTargetFaults, AWriteCutShortLeavesOnlyWholeLines) {
  auto lines = [](int from, int to) {
    std::vector<std::string> out;
    for (int k = from; k <= to; ++k)
      out.push_back("line " + std::to_string(k) + std::string(13, 'x'));  // 20 bytes with its line feed
    return out;
  };
  for (bool asBatch : {false, true}) {
    SCOPED_TRACE(asBatch ? "in batches" : "one by one");
    TempDir dir;
    const testing::ChildResult r = withFileSizeLimit(50, [&] {  // line 3 is cut after 10 bytes
      auto t = NewFileTarget();
      t->FileName = dir / "app.log";
      t->Rotate = false;
      t->DisableSymlink = true;
      if (t->Open(errors)) return;
      feed(*t, lines(1, 5), asBatch);
      struct rlimit room {};
      ::getrlimit(RLIMIT_FSIZE, &room);
      room.rlim_cur = room.rlim_max;
      ::setrlimit(RLIMIT_FSIZE, &room);
      feed(*t, lines(6, 9), asBatch);
      std::printf("%scounted %lld\n", errors->String().c_str(), static_cast<long long>(t->currentBytes()));
    });
    ASSERT_EQ(r.status, 0) << r.output;
    std::string want;
    for (const auto& l : lines(1, 2)) want += l + "\n";
    for (const auto& l : lines(6, 9)) want += l + "\n";
    EXPECT_EQ(ReadText(dir / "app.log").value_or("<missing>"), want);
    const std::string lost = "FileTarge write error: write " + dir / "app.log" + ": " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(r.output, lost + lost + lost + "counted 120\n");
  }
}

// The same on a real file system: a small tmpfs, in a mount namespace of a
// child's own, filled to a few KiB free. Lines of many lengths fill it up,
// then space is freed and more lines follow. Every line in the file is
// whole and in order, the lines after the freeing are there, and each line
// lost was printed once.
TEST_F(FileTargetFaults, AFullFileSystemLeavesOnlyWholeLinesInOrder) {
  const std::string mnt = tmp / "small";
  std::filesystem::create_directory(mnt);
  auto run = [&] {
    auto refused = [](const char* step) {
      const int e = errno;
      std::printf("%s: %s\n", step, std::strerror(e));
      return e == EPERM || e == EACCES || e == ENOSYS || e == EINVAL ? 77 : 2;
    };
    if (::unshare(CLONE_NEWNS) != 0) return refused("unshare CLONE_NEWNS");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refused("mount MS_PRIVATE /");
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return refused("mount tmpfs");
    const std::string filler = mnt + "/filler";
    {
      base::Fd f(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string block(4096, 'f');
      off_t size = 0;
      for (ssize_t n; (n = ::write(f.Get(), block.data(), block.size())) > 0;) size += n;
      if (::ftruncate(f.Get(), size - 6000) != 0) return refused("ftruncate");
    }
    auto t = NewFileTarget();
    t->FileName = mnt + "/app.log";
    t->Rotate = false;
    t->DisableSymlink = true;
    if (t->Open(errors)) return 2;
    auto text = [](int k) {  // built piece by piece: g++ 12 at -O3 warns falsely of "#" + text
      std::string s(1, '#');
      s += std::to_string(k);
      s += ':';
      s.append(static_cast<std::size_t>(50 + (k * 37) % 250), 'x');
      return s;
    };
    for (int k = 1; k <= 200; ++k) feed(*t, {text(k)});
    ::unlink(filler.c_str());
    for (int k = 201; k <= 220; ++k) feed(*t, {text(k)});

    const std::string content = ReadText(mnt + "/app.log").value_or("");
    std::size_t kept = 0;
    int last = 0;
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t end = content.find('\n', at);
      const std::string line = content.substr(at, end - at);
      const int k = std::atoi(line.c_str() + 1);
      if (end == std::string::npos || k <= last || line != text(k)) {
        std::printf("after line #%d: %s\n", last, line.substr(0, 60).c_str());
        return 1;
      }
      last = k;
      ++kept;
      at = end + 1;
    }
    const std::size_t printed = lineCount(errors->String());
    std::printf("%zu lines kept, %zu lost, %zu printed, the last #%d\n", kept, 220 - kept, printed, last);
    return last == 220 && printed == 220 - kept && kept < 200 ? 0 : 1;
  };
  const testing::ChildResult r = testing::RunInChild([&] {
    const int status = run();
    std::fflush(stdout);
    return status;
  });
  if (r.status == 77) GTEST_SKIP() << "no mount namespace or tmpfs here: " << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  std::printf("%s", r.output.c_str());
}

TEST_F(FileTargetFaults, AFailedRenameIsPrintedAndTheFileIsBegunAgain) {
  auto t = opened(kDated, 5);
  feed(*t, {"abc"});
  std::filesystem::remove(tmp / kToday);  // gone from under the open file
  feed(*t, {"def"});
  const std::string printed = errors->String();
  EXPECT_TRUE(printed.starts_with("rename " + tmp / kToday + " ")) << printed;
  EXPECT_EQ(lineCount(printed), 1u) << printed;
  EXPECT_EQ(t->CountFiles(), 2) << "the backup is recorded all the same";
  feed(*t, {"g"});
  EXPECT_EQ(content(kToday), "g\n");
}

// Removing the log directory (to free space, say) while the target writes:
// the lines of that second go with the deleted file; from the next second
// on the file is made anew, with its directory and its link.
TEST_F(FileTargetFaults, AFileDeletedFromUnderTheTargetIsMadeAgainWithinASecond) {
  auto t = opened();
  feed(*t, {"a"});
  std::filesystem::remove_all(tmp / "logs");
  feed(*t, {"lost with the file"});
  clock.Advance(1s);
  feed(*t, {"b", "c"});
  EXPECT_EQ(content(kToday), "b\nc\n");
  EXPECT_EQ(LinkContent(tmp / "logs/app_latest.log"), tmp / kToday);
  EXPECT_EQ(errors->String(), "");
}

// The open file is deleted from under the target (its directory removed
// and made again), and within the same second another user puts a second
// name of their own file at its name. The next rotation renames nothing
// but the file written: the planted name stays where it is, and is refused
// as the new file.
TEST_F(FileTargetFaults, ARotationRenamesNoFileButTheOneWritten) {
  WriteText(tmp / "outside.txt", "not the target's\n");
  auto t = opened("logs/app.log", 10);
  t->DisableSymlink = true;
  feed(*t, {"a"});
  std::filesystem::remove_all(tmp / "logs");
  std::filesystem::create_directory(tmp / "logs");
  std::filesystem::create_hard_link(tmp / "outside.txt", tmp / "logs/app.log");
  feed(*t, {"beyond MaxBytes"});
  const std::string name = tmp / "logs/app.log";
  const std::string printed = errors->String();
  EXPECT_TRUE(printed.starts_with("rename " + name + " " + name + ".")) << printed;
  EXPECT_NE(printed.find(": not the file being written, left in place\n"), std::string::npos) << printed;
  EXPECT_EQ(RegularFiles(tmp / "logs"), std::vector<std::string>{"app.log"});
  EXPECT_EQ(content("logs/app.log"), "not the target's\n");
  EXPECT_EQ(t->Fd(), -1) << "the planted name is refused as the new file";
}

}  // namespace
}  // namespace startup::log
