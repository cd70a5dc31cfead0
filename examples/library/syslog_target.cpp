// A target of one's own: each admitted line goes to the system log at the
// priority of its level; and the library's syslog target. Built, not run by
// the checks (it would write to the system log of the machine).
#include <syslog.h>

#include <span>

#include <startup/log/logger.hpp>
#include <startup/log/target.hpp>
#include <startup/log/target_syslog.hpp>

using namespace startup;

// [snippet:syslog-target]
class Syslog3Target final : public log::FilteredTarget {
 private:
  // At every opening of the logger, after the filter is prepared. An error
  // leaves the target out of the logger.
  base::Error openOutput(const log::WriterPtr& /*errorWriter*/) override {
    openlog("hello", LOG_PID, LOG_USER);
    return {};
  }
  // On the dispatcher thread, one call at a time: the admitted entries, in order.
  void write(std::span<const log::Entry* const> entries) override {
    static constexpr int kPriority[] = {LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_INFO, LOG_DEBUG};
    for (const log::Entry* e : entries) {
      const int level = e->Level.Int();
      const int priority = level >= 0 && level <= 6 ? kPriority[level] : LOG_INFO;
      syslog(priority, "%s%s", e->Message.c_str(), e->CallStack.c_str());
    }
  }
  // On the dispatcher, after the last entry before the logger's closing.
  void closeOutput() override { closelog(); }
};
// [end]

int main() {
  // [snippet:syslog-use]
  auto logger = log::New("hello");
  logger->AddTarget(std::make_shared<Syslog3Target>());
  logger->Info("to the console and the system log");
  // [end]

  // [snippet:syslog]
  auto toSyslog = log::NewSyslogTarget();
  toSyslog->Facility = log::SyslogFacility::Local0;  // user by default
  toSyslog->Identity = "hello";                      // the program's name by default
  toSyslog->SetLevel(log::LevelInfo);
  logger->AddTarget(toSyslog);
  // [end]
  logger->Info("to the system log twice: through syslog(3) and the syslog target");
}
