// The lock a fork handler holds around fork: the thread that holds it for
// the fork goes on using what it guards, every other thread waits, and a
// forked child finds it free.
#include "startup/base/fork_mutex.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace startup::base {
namespace {

TEST(ForkMutex, OnlyTheThreadHoldingItForAForkPassesWithoutLocking) {
  ForkMutex mu;
  mu.LockForFork();
  EXPECT_TRUE(mu.HeldForFork());
  EXPECT_FALSE(mu.LockUnlessHeldForFork().owns_lock());

  std::atomic<bool> passed{false};
  std::thread other([&] {
    EXPECT_FALSE(mu.HeldForFork());
    const auto lock = mu.LockUnlessHeldForFork();
    EXPECT_TRUE(lock.owns_lock());
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(passed.load()) << "another thread went past the lock held for the fork";
  mu.UnlockAfterFork();
  other.join();
  EXPECT_TRUE(passed.load());

  EXPECT_FALSE(mu.HeldForFork());
  EXPECT_TRUE(mu.LockUnlessHeldForFork().owns_lock());
}

// The child is the forking thread's copy: it renews the lock, which is
// then neither held nor locked.
TEST(ForkMutex, AForkedChildRenewsItFree) {
  ForkMutex mu;
  mu.LockForFork();
  const pid_t pid = fork();
  if (pid == 0) {
    int failures = mu.HeldForFork() ? 0 : 1;
    mu.RenewAfterFork();
    if (mu.HeldForFork()) failures |= 2;
    if (!mu.LockUnlessHeldForFork().owns_lock()) failures |= 4;
    _exit(failures);
  }
  mu.UnlockAfterFork();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace startup::base
