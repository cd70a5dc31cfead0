/*
 * Fills in a syslog target's level, socket, facility and patience before the logger gets it;
 * kLogFileLevel keeps its threshold equal to the log file's.
 */
#include "startup/supervisor/syslog.hpp"

#include "startup/log/target_syslog.hpp"
#include "startup/supervisor/log_file.hpp"

namespace startup {

void AddSyslog(log::Logger& logger, const std::string& socket, std::chrono::milliseconds patience) {
  auto target = log::NewSyslogTarget();
  target->MaxLevel = kLogFileLevel;
  target->Socket = socket;
  target->Facility = log::SyslogFacility::Daemon;
  target->Patience = patience;
  logger.AddTarget(target);
}

}  // namespace startup
