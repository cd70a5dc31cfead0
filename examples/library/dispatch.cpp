// Dispatch modes, the size of the queue, a level test before costly work,
// and the end of the process through log::Exit. Logs 10000 queued lines to
// the console and ends with status 0 once they are all written.
#include <string>

#include <startup/log/exit.hpp>
#include <startup/log/logger.hpp>

using namespace startup;

std::string dumpState() { return std::string(64, '.'); }

// [snippet:exit-report]
[[noreturn]] void giveUp(const base::Error& err) {
  log::Exit(1, "dispatch: " + err.Text());  // the report goes to standard error, after every logged line
}
// [end]

int main(int argc, char**) {
  auto logger = log::New("dispatch");

  // [snippet:sync]
  logger->Sync();  // a call returns once the dispatcher has taken its entry
  logger->Info("taken by the dispatcher");
  logger->Async();  // queued again, the default
  // [end]

  // [snippet:buffer]
  logger->Core().Reconfigure([](log::CoreSettings& s) {
    s.BufferSize = 4096;  // places of the queue; 1024 by default
    return true;
  });
  // [end]

  // [snippet:max-level]
  logger->Core().Reconfigure([](log::CoreSettings& s) {
    s.MaxLevel = log::LevelInfo;  // Progress and Debug calls end at the level test
    return true;
  });
  if (logger->IsEnabled(log::LevelDebug)) logger->Debug("state: ", dumpState());
  // [end]

  for (int i = 1; i <= 10000; ++i) logger->Info("queued ", i);
  if (argc > 1) giveUp(base::Error::New("asked to give up"));

  // [snippet:exit]
  log::Exit(0);  // every logger delivers its lines, then the process ends with status 0
  // [end]
}
