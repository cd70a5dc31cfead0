// The lookup of a process by id: whether /proc/<pid> exists, and the record
// read from it.
#include "startup/ps/process.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace startup::ps {

std::string UnixProcess::Executable() const { return binary; }

int UnixProcess::PPid() const { return ppid; }

int UnixProcess::Pid() const { return pid; }

base::Result<std::unique_ptr<Process>> FindProcess(int pid) { return findProcess(pid); }

base::Result<std::unique_ptr<Process>> findProcess(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // Every running process has a directory there; its absence is the
    // ordinary answer "no such process", not a failure.
    if (errno == ENOENT) return {};
    return {nullptr, base::Error::FromErrno("stat", dir)};
  }
  auto [p, err] = newUnixProcess(pid);
  return {std::move(p), std::move(err)};
}

base::Result<std::unique_ptr<UnixProcess>> newUnixProcess(int pid) {
  auto p = std::make_unique<UnixProcess>(pid);
  base::Error err = p->Refresh();
  return {std::move(p), std::move(err)};
}

}  // namespace startup::ps
