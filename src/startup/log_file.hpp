// The supervisor's own log file, beside its executable.
#pragma once

#include <string>

#include "startup/log/logger.hpp"

namespace startup {

// Makes data/logs under baseDir and adds to logger a file target writing
// Info and more severe lines to data/logs/startup_<yyyymmdd>.log, with the
// file target's default rotation, backups and latest link. The name is
// given to the target relative to baseDir, which it takes as its Directory:
// the process's working directory is neither used nor changed.
void AddLogFile(log::Logger& logger, const std::string& baseDir);

}  // namespace startup
