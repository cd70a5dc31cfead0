// A fresh directory in which one end-to-end test runs the real supervisor
// beside a fake main program, and reads what each run of that program
// recorded about itself.
//
// Layout under Root():
//   app/        the base directory: a copy of the supervisor and MAIN_EXE
//               (under another name when the test gives one)
//   records/    what the fake main program records, one directory per run
//   out/        the supervisor's standard output and error
//   elsewhere/  a working directory that is not the base directory
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/process.hpp"
#include "e2e/settings.hpp"

namespace startup::e2e {

// Generous bounds: a slow or emulated machine must never fail a test, only
// a supervisor that hangs.
inline constexpr std::chrono::milliseconds kEndTimeout{20'000};
inline constexpr std::chrono::milliseconds kPromptly{5'000};

// What one run of the fake main program does once it has recorded itself.
struct Action {
  enum class Kind { Exit, AwaitSignal, KillSelf, Shell, Trap, ShutDownSlowly, Say };
  Kind kind = Kind::Exit;
  int code = 0;                 // Exit, Shell, Trap: the status; AwaitSignal: the status on a signal
  bool exitOnSignal = false;    // AwaitSignal: exit with code on the first signal
  const char* signalName = "";  // KillSelf: the signal, by name (KILL, TERM, ...)
  const char* command = "";     // Shell: what to run; Say: the first line
  std::vector<int> trapped;     // Trap: the signals, by number

  static Action Exit(int code) { return {Kind::Exit, code, false, "", "", {}}; }
  // Traps interrupt and terminate, records every one received and exits with
  // code on the first; gives up and exits with 0 after about 20 seconds.
  static Action AwaitSignal(int code) { return {Kind::AwaitSignal, code, true, "", "", {}}; }
  // The same, but goes on running after recording a signal.
  static Action AwaitSignalAndKeepRunning() { return {Kind::AwaitSignal, 0, false, "", "", {}}; }
  // Sends itself the named signal.
  static Action KillSelf(const char* signalName) { return {Kind::KillSelf, 0, false, signalName, "", {}}; }
  // Runs a shell command in the base directory (its working directory),
  // then exits with code whatever the command gave.
  static Action Shell(const char* command, int code) { return {Kind::Shell, code, false, "", command, {}}; }
  // Traps the given signals and records each one received by its number
  // ("1" for SIGHUP); exits with code once the test asks it to
  // (Sandbox::AskToLeave); gives up and exits with 0 after about 20 seconds.
  static Action Trap(std::vector<int> signals, int code) {
    return {Kind::Trap, code, false, "", "", std::move(signals)};
  }
  // Traps interrupt and terminate and records each one received; after the
  // first, once the test asks it to leave, takes a second to shut down, then
  // writes the file "clean" beside its records (Sandbox::RunFile) and exits
  // with 0; gives up and exits with 0 after about 20 seconds.
  static Action ShutDownSlowly() { return {Kind::ShutDownSlowly, 0, false, "", "", {}}; }
  // Prints first on standard output at the start of every run, before
  // recording itself; then, like AwaitSignal(0), records the first
  // interrupt or terminate, prints "reacting to" and its name (TERM or INT)
  // on standard output at once and exits with 0.
  static Action Say(const char* first) { return {Kind::Say, 0, true, "", first, {}}; }
};

// What one run of the fake main program recorded.
struct RunRecord {
  // /proc/<pid>/cmdline of the shell that runs the script: "/bin/sh", the
  // path the script was executed by, then its arguments.
  std::vector<std::string> cmdline;
  std::vector<std::string> environ;  // as passed to exec, in order
  std::string cwd;
  pid_t pid = 0, ppid = 0, pgrp = 0;
  std::map<int, std::string> fds;  // descriptor -> what it refers to
  std::int64_t startNs = 0;        // wall clock at the start, in ns
  std::optional<std::int64_t> endNs;
  // Once per signal trapped: "INT" or "TERM", or the number (Action::Trap).
  std::vector<std::string> signals;
};

class Sandbox {
 public:
  // Makes the directories and copies the supervisor (binary, by default
  // the shipped build) into the base directory, named appName; no main
  // program is there yet.
  explicit Sandbox(std::string appName = "app", std::string_view binary = kStartupBinary);
  // Kills every run of the fake main program that is still alive (by the
  // pid it recorded) and removes the directory.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string AppDir() const { return Path(appName_); }
  std::string Elsewhere() const { return Path("elsewhere"); }
  std::string Supervisor() const { return AppDir() + "/startup"; }
  // The supervisor's log directory.
  std::string LogDir() const { return AppDir() + "/data/logs"; }
  std::string MainProgram() const;
  std::string PidFile() const;

  // Writes MAIN_EXE as a POSIX sh script that records each run and then
  // follows plan, one action per run; runs beyond the plan exit with 0.
  void WriteFakeMain(const std::vector<Action>& plan) const;

  // Options that start the supervisor in app/ with args, from elsewhere/,
  // its output going to out/.
  SpawnOptions SupervisorOptions(const std::vector<std::string>& args = {}) const;
  base::Result<Process> StartSupervisor(const std::vector<std::string>& args = {}) const;

  std::string Stdout() const;
  std::string Stderr() const;
  // The supervisor's standard output split into lines.
  std::vector<std::string> StdoutLines() const;

  // How many runs of the fake main program have begun.
  int Runs() const;
  // Waits until run n has recorded itself and set up its action.
  bool WaitForReady(int n, std::chrono::milliseconds timeout = kEndTimeout) const;
  // Waits until run n is about to exit through its plan.
  bool WaitForEnd(int n, std::chrono::milliseconds timeout = kEndTimeout) const;
  // Everything run n (counted from 1) recorded.
  RunRecord Record(int n) const;
  // The signals run n has trapped so far.
  std::vector<std::string> SignalsOf(int n) const;
  // Asks run n (one of Action::Trap or Action::ShutDownSlowly) to leave.
  void AskToLeave(int n) const;
  // The file name among the records of run n.
  std::string RunFile(int n, const std::string& name) const;

 private:
  std::string runDir(int n) const;
  std::string root_;
  std::string appName_;
};

// The lines of stdout whose message (the text after the level and the
// category "startup") is exactly message, at the given level.
int CountLogLines(const std::vector<std::string>& lines, const std::string& level, const std::string& message);
// Whether any line carries a message that begins with prefix.
bool HasLogLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace startup::e2e
