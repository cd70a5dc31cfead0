// Walking to a directory a name at a time: which links a trusted walk
// follows (root's and the walker's own, a chain of them, never another
// user's), and that the directory reached is the one the checked link
// named while links are swapped at its name as fast as a thread can.
// The cases with links of other users need root (to give a link its
// owner), and are left out, saying so, without it.
#include "startup/base/dir_at.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace startup::base {
namespace {

using testing::Exists;
using testing::TempDir;

// Users of their own for the walk and for another user's links, when the
// test runs as root; without root the walk runs as the test's user and
// there is no other user.
constexpr uid_t kWalker = 65534;
constexpr uid_t kOther = 65533;

bool root() { return ::geteuid() == 0; }

// The walker's user for as long as it lives, when the test runs as root.
class AsWalker {
 public:
  AsWalker() : switched_(root() && ::setegid(kWalker) == 0 && ::seteuid(kWalker) == 0) {}
  ~AsWalker() {
    if (switched_) {
      (void)::seteuid(0);
      (void)::setegid(0);
    }
  }
  AsWalker(const AsWalker&) = delete;
  AsWalker& operator=(const AsWalker&) = delete;
  // False when the test runs as root and cannot become the walker.
  bool Ok() const { return switched_ || !root(); }

 private:
  bool switched_;
};

enum class Owner { Root, Walker, Other };

uid_t uidOf(Owner o) {
  switch (o) {
    case Owner::Root: return 0;
    case Owner::Walker: return root() ? kWalker : ::geteuid();
    case Owner::Other: return kOther;
  }
  return 0;
}

// A link at path with text, owned by owner; false when this process cannot
// give it that owner.
bool linkOwnedBy(const std::string& text, const std::string& path, Owner owner) {
  if (::symlink(text.c_str(), path.c_str()) != 0) return false;
  if (uidOf(owner) == ::geteuid()) return true;
  return root() && ::lchown(path.c_str(), uidOf(owner), uidOf(owner)) == 0;
}

struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

DirId idOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

DirId idOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

TEST(OpenDirAt, FollowsOnlyLinksOfRootOrItsOwnUserAndNamesTheRefusedOne) {
  // Below the test's directory: data/ (where the links lie), target/ (a
  // directory a link may name), both writable by the walker.
  struct Link {
    const char* at;    // below the test's directory
    const char* text;  // "@" stands for the test's directory
    Owner owner;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
    const char* refusedAt;  // the link named in the refusal, or nullptr
    int err;                // the walk's errno, or 0 when it reaches target/
  } cases[] = {
      {"a link root owns", {{"data/d", "@/target", Owner::Root}}, nullptr, 0},
      {"a link of the walker's own", {{"data/d", "@/target", Owner::Walker}}, nullptr, 0},
      {"a link of another user", {{"data/d", "@/target", Owner::Other}}, "data/d", ELOOP},
      {"a link to a trusted link", {{"data/d", "e", Owner::Root}, {"data/e", "../target", Owner::Walker}}, nullptr, 0},
      {"a link to another user's link",
       {{"data/d", "e", Owner::Root}, {"data/e", "@/target", Owner::Other}},
       "data/e",
       ELOOP},
      {"another user's link on the way",
       {{"data/d", "@/other/target", Owner::Root}, {"other", "@", Owner::Other}},
       "other",
       ELOOP},
      {"a dangling link", {{"data/d", "@/missing", Owner::Walker}}, nullptr, ENOENT},
      {"a link to a file", {{"data/d", "@/file", Owner::Walker}}, nullptr, ENOTDIR},
      {"links in a loop", {{"data/d", "e", Owner::Walker}, {"data/e", "d", Owner::Walker}}, nullptr, ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    for (const char* dir : {"data", "target"}) {
      ASSERT_EQ(::mkdir((tmp / dir).c_str(), 0777), 0);
      ASSERT_EQ(::chmod((tmp / dir).c_str(), 0777), 0);
    }
    testing::WriteText(tmp / "file", "a file\n");
    bool made = true;
    for (const Link& l : c.links) {
      std::string text = l.text;
      if (text.starts_with('@')) text = tmp.Path() + text.substr(1);
      made = made && linkOwnedBy(text, tmp / l.at, l.owner);
    }
    if (!made) {
      std::printf("%s: left out, links of root or another user need root\n", c.what);
      continue;
    }
    const Directory base(Fd(::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), tmp.Path());
    ASSERT_TRUE(base);

    Result<Directory> r;
    {
      AsWalker as;
      if (!as.Ok()) {
        std::printf("%s: left out, root cannot become user %d\n", c.what, static_cast<int>(kWalker));
        continue;
      }
      r = OpenDirAt(base, "data/d/sub", {Links::Trusted, true});
    }
    if (c.err == 0) {
      ASSERT_FALSE(r.err) << r.err.Text();
      EXPECT_EQ(idOf(r.value.Get()), idOf(tmp / "target/sub"));
      continue;
    }
    EXPECT_TRUE(r.err.Is(c.err)) << r.err.Text();
    if (c.refusedAt != nullptr) {
      EXPECT_EQ(r.err.Text(),
                "open " + (tmp / c.refusedAt) + ": a link owned by user " + std::to_string(kOther) + ", not followed");
    }
    EXPECT_FALSE(Exists(tmp / "target/sub")) << "made through a link it did not follow";
    EXPECT_FALSE(Exists(tmp / "missing")) << "made where a dangling link points";
  }
}

// data/pid is a link root made to a directory a/; another user's link to
// b/ is swapped with it as fast as a thread can (both names exchanged at
// once). A trusted walk to data/pid must reach a/ or be refused, never
// reach b/: what it checks is what it follows.
TEST(OpenDirAt, ReachesOnlyTheCheckedLinksDirectoryWhileLinksAreSwapped) {
  if (!root()) GTEST_SKIP() << "giving a link another user needs root";
  TempDir tmp;
  for (const char* dir : {"data", "a", "b"}) ASSERT_EQ(::mkdir((tmp / dir).c_str(), 0700), 0);
  ASSERT_TRUE(linkOwnedBy(tmp / "a", tmp / "data/pid", Owner::Root));
  ASSERT_TRUE(linkOwnedBy(tmp / "b", tmp / "data/theirs", Owner::Other));
  const Fd data(::open((tmp / "data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Directory base(Fd(::open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), tmp.Path());
  ASSERT_TRUE(data && base);
  if (::renameat2(data.Get(), "pid", data.Get(), "theirs", RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system exchanges no names: " << std::strerror(errno);
  }
  const DirId a = idOf(tmp / "a"), b = idOf(tmp / "b");

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ::renameat2(data.Get(), "pid", data.Get(), "theirs", RENAME_EXCHANGE);
      swaps.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // Bounded by count and by time: enough walks to catch a check and an
  // open that look at two links, on a slow or emulated machine too.
  constexpr int kWalks = 200'000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int reachedA = 0, refused = 0, reachedB = 0, walks = 0;
  for (; walks < kWalks && std::chrono::steady_clock::now() < deadline; ++walks) {
    auto [dir, err] = OpenDirAt(base, "data/pid", {Links::Trusted});
    if (err) {
      EXPECT_TRUE(err.Is(ELOOP)) << err.Text();
      ++refused;
    } else if (const DirId got = idOf(dir.Get()); got == b) {
      ++reachedB;
    } else {
      EXPECT_EQ(got, a);
      ++reachedA;
    }
    if (reachedB > 0) break;
  }
  stop = true;
  swapper.join();
  std::printf("%d walks, %ld swaps: a/ %d, refused %d, b/ %d\n", walks, swaps.load(), reachedA, refused, reachedB);
  EXPECT_EQ(reachedB, 0) << "a walk checked root's link and followed another user's";
}

}  // namespace
}  // namespace startup::base
