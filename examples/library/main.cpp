// Logs through the console and a rotating file target: logs/example_<date>.log
// in the working directory, rotated past 1 MiB, at most 5 files kept, with
// the latest link logs/example_latest.log.
#include <startup/base/fs.hpp>
#include <startup/log/logger.hpp>
#include <startup/log/target_file.hpp>

int main() {
  using namespace startup;
  auto logger = log::New("example");

  // The target records the files already there when it opens; a directory
  // that is missing then is reported on standard error.
  base::MkdirAll("logs", 0777);
  auto file = log::NewFileTarget();
  file->FileName = "logs/example_{date:20060102}.log";
  file->MaxBytes = 1024 * 1024;
  file->BackupCount = 5;
  file->MaxLevel = log::LevelInfo;  // Debug lines stay on the console
  logger->AddTarget(file);

  logger->Info("started, pid ", logger->Pid());
  logger->Debug("this line goes to the console only");
  for (int i = 1; i <= 3; ++i) logger->Okay("step ", i, " of ", 3);
  logger->Error("an error is logged, not thrown: ", base::Error::New("disk full"));
  logger->Close();  // every line has reached both targets
  return 0;
}
