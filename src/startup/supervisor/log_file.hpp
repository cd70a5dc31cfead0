// The supervisor's own log file, beside its executable.
#pragma once

#include <string>

#include "startup/log/logger.hpp"

namespace startup {

// The most detailed level the log file (and syslog, when built in) gets.
inline const log::Level kLogFileLevel = log::LevelInfo;

// Makes data/logs below baseDir (whose descriptor is base) and adds to
// logger a file target writing Info and more severe lines to
// data/logs/startup_<yyyymmdd>.log, with the file target's default
// rotation, backups, latest link and syncing. The name is given to the
// target relative to baseDir, which it takes as its Directory: the
// process's working directory is neither used nor changed, and a link at
// data or data/logs is followed only when root or this user owns it (a log
// partition linked there by an integrator).
void AddLogFile(log::Logger& logger, int base, const std::string& baseDir);

}  // namespace startup
