// File-system helpers: the directories MkdirAll makes are never writable by
// others, whatever the umask, and an existing directory keeps its mode.
#include "startup/base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace startup::base {
namespace {

using testing::ScopedUmask;
using testing::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(MkdirAll, NeverMakesADirectoryWritableByOthers) {
  ScopedUmask mask(0);  // the worst a process can be started with
  struct Case {
    mode_t asked, want;
  } cases[] = {{0777, 0775}, {0757, 0755}, {0700, 0700}, {0702, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked));
    TempDir tmp;
    ASSERT_FALSE(MkdirAll(tmp / "a/b/c", c.asked));
    for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(tmp / made), c.want) << made;
  }
}

TEST(MkdirAll, AnExistingDirectoryKeepsItsMode) {
  ScopedUmask mask(0);
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "open").c_str(), 0777), 0);
  ASSERT_FALSE(MkdirAll(tmp / "open/inner", 0777));
  EXPECT_EQ(modeOf(tmp / "open"), 0777u) << "a directory made by someone else is not changed";
  EXPECT_EQ(modeOf(tmp / "open/inner"), 0775u);
}

}  // namespace
}  // namespace startup::base
