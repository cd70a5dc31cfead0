/*
 * Checks the path functions: Clean, Join, Dir and Base on plain text, then Abs, EvalSymlinks and
 * Executable against the running process and real directories.
 */
#include "startup/base/path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace startup::base {
namespace {

TEST(Path, Clean) {
  // A ".." cancels the name before it, is dropped at the root, and stays at the front of a
  // relative path: in "x/../../y" the first cancels x and the second remains, giving "../y".
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"a/b/", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"x/../../y", "../y"},
      {"./a/", "a"},
      {"abc/def/../../..", ".."},
      {"/a/b/c/../../d", "/a/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << "Clean(\"" << c.in << "\")";
}

TEST(Path, JoinDirBase) {
  EXPECT_EQ(Join({"/opt/app", "Corvane"}), "/opt/app/Corvane");
  EXPECT_EQ(Join({"/opt/app/", "../x"}), "/opt/x");
  EXPECT_EQ(Join({"", "a", "", "b"}), "a/b");
  // With nothing but empty parts the result stays empty, unlike Clean(""), which gives ".".
  EXPECT_EQ(Join({"", ""}), "");

  EXPECT_EQ(Dir("/opt/app/startup"), "/opt/app");
  EXPECT_EQ(Dir("/startup"), "/");
  EXPECT_EQ(Dir("startup"), ".");
  // Dir cuts at the last slash, so a trailing one costs no name, while Base ignores it and gives
  // "b".
  EXPECT_EQ(Dir("a/b/"), "a/b");
  EXPECT_EQ(Dir(""), ".");

  EXPECT_EQ(Base("/opt/app/startup"), "startup");
  EXPECT_EQ(Base("a/b/"), "b");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("plain"), "plain");
}

TEST(Path, AbsUsesTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  auto [abs, err] = Abs("x/../y");
  ASSERT_FALSE(err);
  EXPECT_EQ(abs, Join({cwd, "y"}));
  EXPECT_EQ(Abs("/a/./b").value, "/a/b");
}

TEST(Path, EvalSymlinksResolvesEveryLink) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/path_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  fs::create_directory(dir + "/real");
  fs::create_directory_symlink(dir + "/real", dir + "/link");
  auto [resolved, err] = EvalSymlinks(dir + "/link/.");
  ASSERT_FALSE(err) << err.Text();
  // The scratch directory is resolved too, since /tmp may itself be a link.
  EXPECT_EQ(resolved, EvalSymlinks(dir).value + "/real");
  EXPECT_TRUE(EvalSymlinks(dir + "/missing").err.Is(ENOENT));
  fs::remove_all(dir);
}

TEST(Path, ExecutableIsThisProgram) {
  auto [exe, err] = Executable();
  ASSERT_FALSE(err) << err.Text();
  // Holds only while the test binary is named base_test.
  EXPECT_EQ(Base(exe), "base_test");
}

}  // namespace
}  // namespace startup::base
