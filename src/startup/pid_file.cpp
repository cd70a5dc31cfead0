#include "startup/pid_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "startup/base/fd.hpp"
#include "startup/base/fs.hpp"
#include "startup/base/path.hpp"

namespace startup {

namespace {

// How many names a new file is tried under before the write is given up.
constexpr int kTries = 16;

// Eight hexadecimal digits that another process cannot well foresee.
std::string randomSuffix() {
  std::uint32_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint32_t>(getpid());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (char& c : s) {
    c = kDigits[r & 0xf];
    r >>= 4;
  }
  return s;
}

// A new file beside path, under a name nobody else has, and that name.
base::Result<base::Fd> createBeside(const std::string& path, std::string& name) {
  // Appended piece by piece: g++ 12 at -O3 takes "." + name for an
  // overlapping copy (a false -Wrestrict).
  std::string stem = base::Dir(path);
  stem += "/.";
  stem += base::Base(path);
  stem += '.';
  base::Error err;
  for (int i = 0; i < kTries; ++i) {
    name = stem + randomSuffix();
    auto opened = base::OpenFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!opened.err || !opened.err.Is(EEXIST)) return opened;
    err = opened.err;
  }
  return {base::Fd(), err};
}

}  // namespace

base::Error WritePidFile(const std::string& path, pid_t pid) {
  std::string temp;
  auto [fd, err] = createBeside(path, temp);
  if (err) return err;
  base::Error writeErr = base::WriteAll(fd.Get(), std::to_string(pid));
  if (base::Error closeErr = fd.Close(); !writeErr) writeErr = closeErr;
  if (!writeErr) writeErr = base::Rename(temp, path);
  if (writeErr) ::unlink(temp.c_str());
  return writeErr;
}

}  // namespace startup
