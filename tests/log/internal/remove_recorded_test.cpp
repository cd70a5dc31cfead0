// Deleting a recorded log file: only below the log directory, never through
// a link, and only the very file recorded.
#include "startup/log/internal/remove_recorded.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace startup::log::internal {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;
namespace fs = std::filesystem;

// Uses lstat, so a link gives its own identity and not that of the file it points to. If lstat
// fails the test is marked failed, but the function still returns an identity, made from the
// zeroed st.
FileId idOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return fileIdOf(st);
}

// Below the test's directory: the log directory logs, holding sub/a.log,
// recorded; then a change; then removeRecorded. The file moved aside keeps
// its inode, so only the walk without links tells it from the recorded one.
TEST(RemoveRecorded, DeletesOnlyTheRecordedFileBelowTheLogDirectory) {
  enum class Change {
    None,
    Replaced,
    DirSwappedForLink,
    FileSwappedForLink,
    RootSwappedForLink,
    Gone,
    NoIdentity,
    OutsideRoot
  };
  struct Case {
    const char* what;
    Change change;
    std::string wantErr;  // after "remove <path>: "
    bool wantDeleted;
  } cases[] = {
      {"the file as recorded", Change::None, "", true},
      {"another file at its name", Change::Replaced, "not the file recorded, left in place", false},
      {"its directory moved outside, a link in its place", Change::DirSwappedForLink, std::strerror(ENOTDIR), false},
      {"the file moved outside, a link in its place", Change::FileSwappedForLink,
       "not the file recorded, left in place", false},
      {"the log directory moved aside after its opening, a link in its place", Change::RootSwappedForLink, "", true},
      {"the file gone", Change::Gone, std::strerror(ENOENT), false},
      {"a record of a file never made", Change::NoIdentity, "", false},
      {"a path that leaves the log directory", Change::OutsideRoot, "not the file recorded, left in place", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string root = tmp / "logs", path = tmp / "logs/sub/a.log";
    WriteText(path, "recorded\n");
    logFileInfo record{path, 1, idOf(path)};
    // Opened before the change below is made. The descriptor stays with this directory whatever
    // its name later leads to, and the RootSwappedForLink case depends on that.
    base::Directory rootDir(base::Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root);
    ASSERT_TRUE(rootDir);
    switch (c.change) {
      case Change::None: break;
      case Change::Replaced:
        // Made beside the recorded file and then renamed over it. Both exist at once, so the new
        // file cannot be given the recorded one's inode number, as could happen if the old one
        // were removed first.
        WriteText(tmp / "logs/sub/new", "another\n");
        fs::rename(tmp / "logs/sub/new", path);
        break;
      case Change::DirSwappedForLink:
        // The recorded path still leads to the recorded inode, now through a link, so comparing
        // identities alone would allow the deletion. ENOTDIR shows that the link was refused as a
        // directory.
        fs::create_directory(tmp / "outside");
        fs::rename(tmp / "logs/sub", tmp / "outside/sub");
        fs::create_directory_symlink(tmp / "outside/sub", tmp / "logs/sub");
        break;
      case Change::FileSwappedForLink:
        // The link left at the path has an inode of its own, so here the identity check does
        // refuse it.
        fs::rename(path, tmp / "outside.log");
        fs::create_symlink(tmp / "outside.log", path);
        break;
      case Change::RootSwappedForLink:
        // The decoy has the same path below its root, so a removal that looked up the root's name
        // again would reach it.
        WriteText(tmp / "decoy/sub/a.log", "decoy\n");
        fs::rename(root, tmp / "moved");
        fs::create_directory_symlink(tmp / "decoy", root);
        break;
      case Change::Gone: fs::remove(path); break;
      // Without an identity there is nothing to compare: the file stays and no error is reported.
      case Change::NoIdentity: record.Id.reset(); break;
      // This names the very file recorded, with a matching identity, and is still refused because
      // the path climbs out of the log directory on its way.
      case Change::OutsideRoot: record.Path = tmp / "logs/../logs/sub/a.log"; break;
    }
    const base::Error err = removeRecorded(rootDir, record);
    rootDir.Close();
    EXPECT_EQ(err.Text(), c.wantErr.empty() ? "" : "remove " + record.Path + ": " + c.wantErr);
    // Checked apart from the others: path now leads to the decoy, which must exist although
    // wantDeleted is true, so the general check below would fail.
    if (c.change == Change::RootSwappedForLink) {
      EXPECT_FALSE(Exists(tmp / "moved/sub/a.log")) << "the file recorded, in the directory opened";
      EXPECT_EQ(ReadText(tmp / "decoy/sub/a.log").value_or("<missing>"), "decoy\n");
      continue;
    }
    // Looks at path rather than record.Path, which the OutsideRoot case has changed. In the Gone
    // case the file is missing although removeRecorded deleted nothing.
    EXPECT_EQ(Exists(path), !c.wantDeleted && c.change != Change::Gone);
    if (c.change == Change::DirSwappedForLink) {
      EXPECT_EQ(ReadText(tmp / "outside/sub/a.log").value_or("<missing>"), "recorded\n");
    }
    if (c.change == Change::FileSwappedForLink) {
      EXPECT_EQ(ReadText(tmp / "outside.log").value_or("<missing>"), "recorded\n");
    }
  }
}

}  // namespace
}  // namespace startup::log::internal
