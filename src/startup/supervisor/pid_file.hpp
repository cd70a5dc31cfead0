// The pid file: the child's process id, written so that nothing standing
// at the file's name is ever written through or waited on, in a directory
// reached from the supervisor's own.
#pragma once

#include <sys/types.h>

#include <string>

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"

namespace startup {

class PidFile {
 public:
  // The file name in the directory relative (data/pid) below the directory
  // base, which outlives this. The directory is made when missing, and
  // reached without following a link that neither root nor this user owns.
  PidFile(const base::Directory& base, std::string relative, std::string name);

  // What a write did.
  struct Written {
    base::Error err;            // why the pid file could not be written
    bool staleRemoved = false;  // then the previous one was removed, so that it names no process
  };
  // Writes pid in decimal, without a line end: to a new file beside the
  // pid file (created exclusively, never through a link, mode 0644 reduced
  // by the umask), which then replaces whatever stands at its name; a link
  // or FIFO planted there is replaced, never followed, opened or blocked
  // on. The first write removes the new files that a supervisor killed in
  // the middle of a write left. When the write fails, the previous pid file
  // is removed where that can be done.
  Written Write(pid_t pid);

  // The pid file's path.
  std::string Path() const;

 private:
  const base::Directory& base_;
  std::string relative_, name_;
  bool cleaned_ = false;
};

}  // namespace startup
