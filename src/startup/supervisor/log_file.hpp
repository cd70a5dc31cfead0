// The supervisor's own log file, beside its executable.
#pragma once

#include <string>

#include "startup/base/directory.hpp"
#include "startup/log/logger.hpp"

namespace startup {

// The most detailed level the log file (and syslog, when built in) gets.
inline const log::Level kLogFileLevel = log::LevelInfo;

// Makes data/logs below the directory base and adds to
// logger a file target writing Info and more severe lines to
// data/logs/startup_<yyyymmdd>.log, with the file target's default
// rotation, backups, latest link and syncing. The name is given to the
// target relative to base, which it takes as its Directory, open already
// (a duplicate of base's descriptor): the process's working directory is
// neither used nor changed, base is not opened again by its path, and a
// link at data or data/logs is followed only when root or this user owns
// it (a log partition linked there by an integrator).
void AddLogFile(log::Logger& logger, const base::Directory& base);

}  // namespace startup
