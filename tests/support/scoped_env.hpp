// Process-wide settings a test changes for its own run and gives back at its
// end: the time zone, the working directory and the file-creation mask.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace startup::testing {

// Sets TZ to a POSIX rule such as "UTC0" or "XYZ-5:30" (five and a half
// hours east of UTC).
class ScopedTz {
 public:
  explicit ScopedTz(const char* rule) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    Set(rule);
  }
  ~ScopedTz() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

  void Set(const char* rule) {
    ::setenv("TZ", rule, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) saved_ = buf;
    ok_ = ::chdir(dir.c_str()) == 0;
  }
  ~ScopedCwd() {
    if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) std::abort();
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

  bool Ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace startup::testing
