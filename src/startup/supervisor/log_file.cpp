#include "startup/supervisor/log_file.hpp"

#include "startup/base/dir_at.hpp"
#include "startup/log/target_file.hpp"

namespace startup {

namespace {

constexpr const char* kLogDir = "data/logs";
constexpr const char* kLogName = "data/logs/startup_{date:20060102}.log";

}  // namespace

// The file target reads the first "{date:" of its name as the place for the
// date, and the supervisor's directory may be named anything (a "{date:" or
// a "%v" in it included). So the name is given relative to the base
// directory, which the target takes as data: only the name is read for the
// date.
void AddLogFile(log::Logger& logger, const base::Directory& base) {
  // A failure is left to the target, which tries again and reports it
  // (without a descriptor, by the directory's path).
  base::OpenDirAt(base, kLogDir, {base::Links::Trusted, true, 0777, true});
  auto target = log::NewFileTarget();
  target->MaxLevel = kLogFileLevel;
  target->Directory = base.Path();
  target->DirectoryFd = base::Directory::Duplicate(base.Get(), base.Path()).value.TakeFd();
  target->FileName = kLogName;
  logger.AddTarget(target);
}

}  // namespace startup
