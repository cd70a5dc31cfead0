// Dated file names, rotation by size and retention: logs 40000 lines to
// logs/app_<date>.log, rotated past 256 KiB with at most five files kept,
// to logs/by-day/<yyyymm>/<dd>.log, and to logs/durable.log, which syncs
// after Warn lines.
#include <startup/base/fs.hpp>
#include <startup/log/logger.hpp>
#include <startup/log/target_file.hpp>

using namespace startup;

int main() {
  auto logger = log::New("files");
  logger->Core().Reconfigure([](log::CoreSettings& s) {
    s.Targets.clear();  // no console: 40000 lines
    return true;
  });

  // [snippet:rotation]
  base::MkdirAll("logs", 0777);  // there before the target opens, for its scan

  auto file = log::NewFileTarget();                 // MaxBytes 100 MiB, BackupCount 30
  file->FileName = "logs/app_{date:20060102}.log";  // logs/app_20240131.log, link logs/app_latest.log
  file->MaxBytes = 256 * 1024;                      // rotated after the line that takes it beyond 256 KiB
  file->BackupCount = 5;                            // at most five files, the one being written included
  logger->AddTarget(file);
  // [end]

  // [snippet:by-day]
  base::MkdirAll("logs/by-day", 0777);

  auto daily = log::NewFileTarget();
  daily->FileName = "logs/by-day/{date:200601/02}.log";  // logs/by-day/202401/31.log, link logs/by-day/latest.log
  logger->AddTarget(daily);
  // [end]

  // [snippet:sync-level]
  auto durable = log::NewFileTarget();
  durable->FileName = "logs/durable.log";
  durable->SyncLevel = log::LevelWarn;  // Warn, Error and Fatal lines reach the storage at once
  logger->AddTarget(durable);
  // [end]

  for (int i = 1; i <= 40000; ++i) logger->Info("line ", i);
  logger->Close();
}
