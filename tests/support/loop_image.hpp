// An ext4 file system in an image file, loop-mounted for a test, and what a
// power cut leaves of it: a copy of the image file taken at one instant
// holds what the kernel had written to the device by then, and nothing of
// what it still kept in memory. The copy is recovered as a device's boot
// would (e2fsck) and mounted read-only to be looked at. Needs root, loop
// devices, mkfs.ext4 and e2fsck.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace startup::testing {

// Runs a program found on PATH with argv; gives its exit status (-1 when it
// could not run or ended by a signal) and what it wrote to its standard
// output and error.
inline int RunProgram(const std::vector<std::string>& argv, std::string& output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// An image of sizeMiB made at image and mounted at mountPoint (made if
// missing); unmounted and removed again at the end.
class LoopImage {
 public:
  LoopImage(std::string image, std::string mountPoint, int sizeMiB = 32)
      : image_(std::move(image)), mountPoint_(std::move(mountPoint)) {
    if (::geteuid() != 0) {
      why_ = "loop-mounting an image needs root";
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(mountPoint_, ec);
    std::string out;
    if (RunProgram({"truncate", "-s", std::to_string(sizeMiB) + "M", image_}, out) != 0 ||
        RunProgram({"mkfs.ext4", "-q", "-F", image_}, out) != 0) {
      why_ = "no ext4 image could be made: " + out;
      return;
    }
    if (RunProgram({"mount", "-o", "loop", image_, mountPoint_}, out) != 0) {
      why_ = "the image could not be loop-mounted: " + out;
      return;
    }
    mounted_ = true;
  }
  ~LoopImage() {
    std::string out;
    if (mounted_) RunProgram({"umount", "-d", mountPoint_}, out);
    std::error_code ec;
    std::filesystem::remove(image_, ec);
  }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }

  // Copies the image file as it stands at this instant, without syncing
  // anything: the storage as a power cut now would leave it.
  bool CutTo(const std::string& copy) const {
    const int in = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    static char buf[1 << 20];
    for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;) {
      ok = n > 0 && ::write(out, buf, static_cast<std::size_t>(n)) == n;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
  }

 private:
  std::string image_, mountPoint_, why_;
  bool mounted_ = false;
};

// A copy made by CutTo, recovered by e2fsck as a boot would and mounted
// read-only at mountPoint; unmounted at the end.
class RecoveredImage {
 public:
  RecoveredImage(const std::string& copy, std::string mountPoint) : mountPoint_(std::move(mountPoint)) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint_, ec);
    std::string out;
    const int fsck = RunProgram({"e2fsck", "-fy", copy}, report_);
    if (fsck < 0 || fsck >= 4) {  // 1 and 2: errors corrected
      report_ = "e2fsck gave " + std::to_string(fsck) + ": " + report_;
      return;
    }
    if (RunProgram({"mount", "-o", "loop,ro", copy, mountPoint_}, out) != 0) {
      report_ += "the recovered image could not be mounted: " + out;
      return;
    }
    mounted_ = true;
  }
  ~RecoveredImage() {
    std::string out;
    if (mounted_) RunProgram({"umount", "-d", mountPoint_}, out);
  }
  RecoveredImage(const RecoveredImage&) = delete;
  RecoveredImage& operator=(const RecoveredImage&) = delete;

  bool Ok() const { return mounted_; }
  // What e2fsck said, and why the mount failed if it did.
  const std::string& Report() const { return report_; }

 private:
  std::string mountPoint_, report_;
  bool mounted_ = false;
};

}  // namespace startup::testing
