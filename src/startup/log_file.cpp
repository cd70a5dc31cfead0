#include "startup/log_file.hpp"

#include "base/fs.hpp"
#include "base/path.hpp"
#include "log/target_file.hpp"

namespace startup {

void AddLogFile(log::Logger& logger, const std::string& baseDir) {
  const std::string logDir = base::Join({baseDir, "data/logs"});
  base::MkdirAll(logDir, 0777);  // a failure is ignored: the target tries again at its first line
  auto target = log::NewFileTarget();
  target->FileName = logDir + "/" + "startup_{date:20060102}.log";
  target->MaxLevel = log::LevelInfo;
  logger.AddTarget(target);
}

}  // namespace startup
