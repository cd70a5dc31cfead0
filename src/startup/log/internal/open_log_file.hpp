// Not API: part of the logging library's machinery, not installed.
// Opening a log file for appending without writing through, or blocking
// on, anything another user may have planted at its name.
#pragma once

#include <sys/stat.h>

#include <string>

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"
#include "startup/base/fd.hpp"

namespace startup::log::internal {

// New log files get 0666 without the other-write bit, reduced by the umask.
inline constexpr mode_t kLogFileMode = 0666 & ~S_IWOTH;

struct OpenedLogFile {
  base::Fd fd;
  struct stat st {};     // the file as opened
  bool created = false;  // this opening made it: its directory changed
};

// Opens the file leaf in the directory dir for reading and appending,
// close-on-exec, creating it with kLogFileMode. The name itself is never
// followed and the open never waits: only a regular file with exactly one
// link is taken. A symbolic link, a FIFO (with a reader or without), a
// device or a file that has a second name is refused with
// "open <name>: not a regular file with one link"; other failures (a
// directory, a missing directory) carry the system's reason and errno.
// name is the file's whole path, for errors.
base::Result<OpenedLogFile> openLogFile(const base::Directory& dir, const std::string& leaf, const std::string& name);

}  // namespace startup::log::internal
