#include "startup/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "startup/base/fd.hpp"
#include "startup/base/fs.hpp"
#include "startup/base/path.hpp"
#include "startup/log/target_file.hpp"

namespace startup {

namespace {

constexpr const char* kLogDir = "data/logs";
constexpr const char* kLogName = "startup_{date:20060102}.log";

// Makes dir the working directory until it goes out of scope, then returns
// to the one before. Ok() is false when either cannot be done; nothing has
// changed then.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    base::Result<base::Fd> here = base::OpenFile(".", O_PATH | O_DIRECTORY);
    if (here.err || ::chdir(dir.c_str()) != 0) return;
    before_ = std::move(here.value);
  }
  ~WorkingDirectory() {
    if (before_ && ::fchdir(before_.Get()) != 0) return;  // the one before is gone: stay here
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool Ok() const { return static_cast<bool>(before_); }

 private:
  base::Fd before_;
};

}  // namespace

// The file target reads the first "{date:" of its name as the place for the
// date, and the supervisor's directory may be named anything. So the name
// is given relative to the base directory, which is the working directory
// while the target opens and resolves it to an absolute name; then the
// working directory is restored. Should that not be possible, the name is
// given whole.
void AddLogFile(log::Logger& logger, const std::string& baseDir) {
  const std::string logDir = base::Join({baseDir, kLogDir});
  base::MkdirAll(logDir, 0777);  // a failure is ignored: the target tries again at its first line
  auto target = log::NewFileTarget();
  target->MaxLevel = log::LevelInfo;
  WorkingDirectory inBase(baseDir);
  target->FileName = inBase.Ok() ? std::string(kLogDir) + "/" + kLogName : logDir + "/" + kLogName;
  logger.AddTarget(target);
}

}  // namespace startup
