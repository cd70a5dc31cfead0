// The pid file: the child's process id, written so that nothing standing
// at the file's name is ever written through or waited on.
#pragma once

#include <sys/types.h>

#include <string>

#include "startup/base/error.hpp"

namespace startup {

// Writes pid in decimal, without a line end, to path: to a new file beside
// it (created exclusively, never through a link, mode 0644 reduced by the
// umask), which then replaces whatever stands at path. A link or FIFO
// planted at path is replaced, never followed, opened or blocked on.
base::Error WritePidFile(const std::string& path, pid_t pid);

}  // namespace startup
