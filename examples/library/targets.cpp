// Targets and their filters: the console on standard error with whole
// coloured lines, a file that takes only errors, one that takes chosen
// levels of chosen categories, a layout of one's own, and a console that a
// stalled reader cannot hold up. Writes logs/errors.log and logs/audit.log
// in the working directory.
#include <chrono>
#include <memory>
#include <string>

#include <startup/base/fs.hpp>
#include <startup/log/bounded_writer.hpp>
#include <startup/log/logger.hpp>
#include <startup/log/target_console.hpp>
#include <startup/log/target_file.hpp>

using namespace startup;

// [snippet:formatter]
// "<level>: <message>", and the call stack when there is one.
void shortLine(const log::Logger&, const log::Entry& entry, std::string& line) {
  line += entry.Level.String();
  line += ": ";
  line += entry.Message;
  line += entry.CallStack;
}
// [end]

// A console, and an error writer, that a reader who stops reading cannot
// hold up for more than a second.
void boundConsole(const std::unique_ptr<log::Logger>& logger) {
  // [snippet:bounded-console]
  auto console = log::NewConsoleTarget();
  console->Writer = log::BoundedStdout(std::chrono::seconds(1));  // gives up on a reader that stops
  logger->Core().Reconfigure([&](log::CoreSettings& s) {
    s.Targets = {console};
    s.ErrorWriter = log::BoundedStderr(std::chrono::seconds(1));
    return true;
  });
  // [end]
}

int main() {
  base::MkdirAll("logs", 0777);
  auto logger = log::New("net.tcp");

  // [snippet:console]
  auto console = log::NewConsoleTarget();
  console->Writer = log::Stderr();    // standard output by default
  console->ColorType = 1;             // colour whole lines, not just the tag
  console->SetLevel(log::LevelInfo);  // nothing below Info
  logger->Core().Reconfigure([&](log::CoreSettings& s) {
    s.Targets = {console};  // in place of the console target that New made
    return true;
  });
  // [end]

  // [snippet:filters]
  auto errors = log::NewFileTarget();
  errors->FileName = "logs/errors.log";
  errors->SetLevel(log::LevelError);  // MaxLevel: Error and Fatal

  auto audit = log::NewFileTarget();
  audit->FileName = "logs/audit.log";
  audit->SetLevels({log::LevelOkay, log::LevelFatal});  // exactly these two
  audit->Categories = {"auth", "net.*"};                // "auth", and every name that begins with "net."

  logger->AddTarget({errors, audit});  // opens them: their filters apply from now on
  // [end]

  logger->Debug("filtered out by the console");
  logger->Info("console only");
  logger->Okay("console and audit");
  logger->Error("console and errors");

  // [snippet:formatter-use]
  logger->Formatter = shortLine;  // before any other thread logs through it
  // [end]
  logger->Error("in the short layout");
  logger->Close();

  auto service = log::New("service");
  boundConsole(service);
  service->Info("through a bounded console");
}
