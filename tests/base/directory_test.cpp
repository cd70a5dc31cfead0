// The operations of an open directory that look before they act: a removal
// or a rename happens only while the entry is still the file looked at,
// never through a link to it, and a new entry beside a name is tried again
// only while the name it got is taken.
#include "startup/base/directory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace startup::base {
namespace {

using testing::Exists;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;
namespace fs = std::filesystem;

EntryId idOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

// a.log is looked at, then changed; then it is removed or renamed to b.log
// only if it is still the file looked at.
TEST(Directory, RemovesAndRenamesOnlyTheEntryLookedAt) {
  enum class Change { None, Replaced, LinkToIt, Gone };
  struct Case {
    const char* what;
    Change change;
    bool same;  // the operation acts
    int err;    // or fails with this errno
  } cases[] = {
      {"the entry as looked at", Change::None, true, 0},
      {"another file renamed over it", Change::Replaced, false, 0},
      {"moved aside, a link to it in its place", Change::LinkToIt, false, 0},
      {"gone", Change::Gone, false, ENOENT},
  };
  for (const bool rename : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(rename ? "rename: " : "remove: ") + c.what);
      TempDir tmp;
      const std::string a = tmp / "a.log", b = tmp / "b.log";
      WriteText(a, "looked at\n");
      const EntryId id = idOf(a);
      switch (c.change) {
        case Change::None: break;
        case Change::Replaced:
          WriteText(tmp / "new", "another\n");
          fs::rename(tmp / "new", a);
          break;
        case Change::LinkToIt:
          fs::rename(a, tmp / "aside.log");
          fs::create_symlink(tmp / "aside.log", a);
          break;
        case Change::Gone: fs::remove(a); break;
      }
      auto [dir, openErr] = Directory::Open(tmp.Path());
      ASSERT_FALSE(openErr) << openErr.Text();
      const Result<bool> r = rename ? dir.RenameIfSame("a.log", "b.log", id) : dir.RemoveIfSame("a.log", id);
      EXPECT_EQ(r.value, c.same);
      EXPECT_EQ(r.err.Errno(), c.err) << r.err.Text();
      EXPECT_EQ(Exists(a), !c.same && c.change != Change::Gone);
      EXPECT_EQ(Exists(b), rename && c.same);
      if (c.change == Change::LinkToIt) {
        EXPECT_EQ(ReadText(tmp / "aside.log").value_or("<missing>"), "looked at\n");
      }
    }
  }
}

// A name taken is tried again under another, 16 names at most; any other
// failure ends the tries at once.
TEST(Directory, MakesBesideANameTryingAgainOnlyWhileNamesAreTaken) {
  struct Case {
    const char* what;
    int takenFirst;  // how many tries find their name taken
    int otherErr;    // then fails with this errno, or 0 when it makes the entry
    int wantTries;
    int wantErr;
  } cases[] = {
      {"a free name", 0, 0, 1, 0},
      {"three names taken", 3, 0, 4, 0},
      {"every name taken", 100, 0, 16, EEXIST},
      {"a failure of another kind", 1, EACCES, 2, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto [dir, openErr] = Directory::Open(tmp.Path());
    ASSERT_FALSE(openErr) << openErr.Text();
    int tries = 0;
    auto [made, err] = dir.MakeBeside("app.pid", [&](const std::string& temp) {
      if (tries++ < c.takenFirst) return Error::System("make", temp, EEXIST);
      if (c.otherErr != 0) return Error::System("make", temp, c.otherErr);
      return Error();
    });
    EXPECT_EQ(tries, c.wantTries);
    EXPECT_EQ(err.Errno(), c.wantErr) << err.Text();
    EXPECT_EQ(made.empty(), c.wantErr != 0);
    if (!made.empty()) {
      EXPECT_TRUE(made.starts_with(".app.pid.")) << made;
    }
  }
}

}  // namespace
}  // namespace startup::base
