/*
 * Builds a temporary directory, generates a shell script from a plan of actions, starts the
 * supervisor beside it and turns the files the script leaves behind into values a test can check.
 * Script and test talk only through files: each run takes the next number from records/runs and
 * writes into a directory of that number, while the test polls there for "ready" and "end" and
 * creates "leave". The plan must be written before the supervisor starts, and a run's records are
 * complete enough to read once "ready" exists.
 */
#include "e2e/sandbox.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "e2e/settings.hpp"
#include "e2e/text.hpp"
#include "startup/base/fd.hpp"

namespace startup::e2e {

namespace fs = std::filesystem;

namespace {

// The script's head: count the run, then record what the supervisor gave
// it. The descriptors are listed by a child (find, writing its own file:
// the shell makes redirections in its own descriptor table) while the
// shell holds only what it inherited and the descriptor on its script.
constexpr const char* kScriptHead = R"(#!/bin/sh
# Fake main program for the supervisor's end-to-end tests.
rec=@RECORDS@
n=1
if [ -f "$rec/runs" ]; then n=$(($(cat "$rec/runs") + 1)); fi
echo "$n" > "$rec/runs"
r="$rec/$n"
mkdir "$r"
date +%s%N > "$r/start"
find /proc/$$/fd -mindepth 1 -maxdepth 1 -fprintf "$r/fds" '%f %l\n'
cat /proc/$$/cmdline > "$r/cmdline"
cat /proc/$$/environ > "$r/environ"
readlink /proc/$$/cwd > "$r/cwd"
cut -d ' ' -f 5 /proc/$$/stat > "$r/pgrp"
echo "$$ $PPID" > "$r/ids"
finish() {
  date +%s%N > "$r/end"
  exit "$1"
}
await() {
  i=0
  while [ "$i" -lt 400 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  finish 0
}
until_asked() {
  i=0
  until [ -f "$r/leave" ]; do
    [ "$i" -lt 400 ] || finish 0
    sleep 0.05
    i=$((i + 1))
  done
}
case $n in
)";

// Makes the shell take the text literally. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string singleQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Returns the body of one case branch, run after the script's head. Where signals are trapped,
// "ready" is created after the traps are set; otherwise a signal sent right after WaitForReady
// could still meet the default action.
std::string actionScript(const Action& a) {
  switch (a.kind) {
    case Action::Kind::Exit: return ": > \"$r/ready\"; finish " + std::to_string(a.code);
    case Action::Kind::AwaitSignal: {
      // With code 3 the trap becomes: echo TERM >> "$r/signals"; finish 3. Without the suffix the
      // trap returns and the await loop carries on.
      const std::string then = a.exitOnSignal ? "; finish " + std::to_string(a.code) : "";
      return "trap 'echo TERM >> \"$r/signals\"" + then + "' TERM\n  trap 'echo INT >> \"$r/signals\"" + then +
             "' INT\n  : > \"$r/ready\"\n  await";
    }
    case Action::Kind::KillSelf:
      // The sleep and status 99 are reached only if the signal does not end the shell.
      return std::string(": > \"$r/ready\"; kill -s ") + a.signalName + " $$; sleep 5; finish 99";
    case Action::Kind::Shell:
      // The parentheses give the command a subshell, so an exit or cd inside it cannot skip or
      // disturb the steps that follow.
      return std::string("(") + a.command + ")\n  : > \"$r/ready\"; finish " + std::to_string(a.code);
    case Action::Kind::Trap: {
      std::string script;
      for (int s : a.trapped) {
        const std::string n = std::to_string(s);
        script += "trap 'echo " + n + " >> \"$r/signals\"' " + n + "\n  ";
      }
      return script + ": > \"$r/ready\"\n  until_asked\n  finish " + std::to_string(a.code);
    }
    case Action::Kind::ShutDownSlowly:
      // The traps only note the signal, so the run stays until "leave" appears. If it is asked to
      // leave with no signal received, it exits without writing "clean".
      return "trap 'echo TERM >> \"$r/signals\"; stopping=1' TERM\n"
             "  trap 'echo INT >> \"$r/signals\"; stopping=1' INT\n"
             "  : > \"$r/ready\"\n"
             "  until_asked\n"
             "  [ -n \"$stopping\" ] || finish 0\n"
             "  sleep 1\n"
             "  echo clean > \"$r/clean\"\n"
             "  finish 0";
    case Action::Kind::Say:
      // A shell delays a trap until its foreground command ends, but a signal interrupts wait at
      // once, so the sleep runs in the background. The trap kills that sleep, which would
      // otherwise outlive the script.
      return "trap 'kill $! 2>/dev/null; echo TERM >> \"$r/signals\"; echo reacting to TERM; finish 0' TERM\n"
             "  trap 'kill $! 2>/dev/null; echo INT >> \"$r/signals\"; echo reacting to INT; finish 0' INT\n"
             "  sleep 20 &\n"
             "  : > \"$r/ready\"\n"
             "  wait $!\n"
             "  finish 0";
  }
  return "finish 99";
}

std::string readOrEmpty(const std::string& path) { return base::ReadFile(path).value; }

std::string chomp(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Parsing stops at the first character that is not a digit, so a trailing newline does no harm,
// and text without a number gives 0.
std::int64_t toInt(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  if (base::Error err = base::WriteFile(path, content, mode)) throw std::runtime_error(err.Text());
  // Sets exactly the given mode, whatever the umask left of it when the file was created.
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// The message of a log line "pid|date|Level|startup|message" at level, or
// nothing when the line is not one.
std::optional<std::string> messageAt(const std::string& line, const std::string& level) {
  const std::string marker = "|" + level + "|startup|";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return line.substr(at + marker.size());
}

}  // namespace

Sandbox::Sandbox(std::string appName, std::string_view binary) : appName_(std::move(appName)) {
  std::string pattern = (fs::temp_directory_path() / "startup-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  // Resolves symbolic links, so that root_ compares equal to paths the kernel reports, such as the
  // working directory read from /proc.
  root_ = fs::canonical(pattern).string();
  for (const std::string& dir : {appName_, std::string("records"), std::string("out"), std::string("elsewhere")}) {
    fs::create_directory(Path(dir));
  }
  fs::copy_file(std::string(binary), Supervisor());
  fs::permissions(Supervisor(), static_cast<fs::perms>(0755));
}

Sandbox::~Sandbox() {
  for (int n = 1, runs = Runs(); n <= runs; ++n) {
    const pid_t pid = static_cast<pid_t>(toInt(readOrEmpty(runDir(n) + "/ids")));
    // A recorded pid may since belong to another process, so only one whose command line names
    // this directory is killed. A missing number reads as 0, which kill would take as the test's
    // own process group.
    if (CommandLineContains(pid, root_)) {
      kill(pid, SIGKILL);
      // A run that became the test's child as an orphan is reaped here.
      waitpid(pid, nullptr, WNOHANG);
    }
  }
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Sandbox::MainProgram() const { return AppDir() + "/" + std::string(kMainExe); }

std::string Sandbox::PidFile() const { return AppDir() + "/data/pid/" + PidFileName(); }

void Sandbox::WriteFakeMain(const std::vector<Action>& plan) const {
  std::string script = kScriptHead;
  // 9 is the length of "@RECORDS@".
  script.replace(script.find("@RECORDS@"), 9, singleQuoted(Path("records")));
  for (const Action& a : plan) {
    // Goes right below the "#!" line, so the text is printed in every run, whichever branch it
    // takes. With several Say actions, the later one ends up above the earlier.
    if (a.kind == Action::Kind::Say) script.insert(script.find('\n') + 1, "echo " + singleQuoted(a.command) + "\n");
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // Runs count from 1, so plan[0] becomes the branch "1)".
    script += std::to_string(i + 1) + ")\n  " + actionScript(plan[i]) + "\n  ;;\n";
  }
  script += "*)\n  : > \"$r/ready\"; finish 0\n  ;;\nesac\n";
  writeFile(MainProgram(), script, 0755);
}

SpawnOptions Sandbox::SupervisorOptions(const std::vector<std::string>& args) const {
  SpawnOptions options;
  options.argv = SupervisorCommand(Supervisor(), args);
  options.cwd = Elsewhere();
  options.stdoutPath = Path("out/stdout");
  options.stderrPath = Path("out/stderr");
  return options;
}

base::Result<Process> Sandbox::StartSupervisor(const std::vector<std::string>& args) const {
  return Process::Spawn(SupervisorOptions(args));
}

std::string Sandbox::Stdout() const { return readOrEmpty(Path("out/stdout")); }
std::string Sandbox::Stderr() const { return readOrEmpty(Path("out/stderr")); }
std::vector<std::string> Sandbox::StdoutLines() const { return Split(Stdout(), '\n'); }

// The script raises this counter before it makes the run's directory, so a counted run may have no
// records yet.
int Sandbox::Runs() const { return static_cast<int>(toInt(readOrEmpty(Path("records/runs")))); }

std::string Sandbox::runDir(int n) const { return Path("records/" + std::to_string(n)); }

bool Sandbox::WaitForReady(int n, std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return fs::exists(runDir(n) + "/ready"); });
}

// The process may still be alive when this returns, since the file is made just before the exit. A
// run killed by a signal never makes it, and the wait then times out.
bool Sandbox::WaitForEnd(int n, std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return fs::exists(runDir(n) + "/end"); });
}

RunRecord Sandbox::Record(int n) const {
  const std::string dir = runDir(n);
  RunRecord r;
  r.cmdline = Split(readOrEmpty(dir + "/cmdline"), '\0');
  r.environ = Split(readOrEmpty(dir + "/environ"), '\0');
  r.cwd = chomp(readOrEmpty(dir + "/cwd"));
  const std::vector<std::string> ids = Split(chomp(readOrEmpty(dir + "/ids")), ' ');
  // If both numbers are not there, the pids stay 0.
  if (ids.size() == 2) {
    r.pid = static_cast<pid_t>(toInt(ids[0]));
    r.ppid = static_cast<pid_t>(toInt(ids[1]));
  }
  r.pgrp = static_cast<pid_t>(toInt(readOrEmpty(dir + "/pgrp")));
  for (const std::string& line : Split(readOrEmpty(dir + "/fds"), '\n')) {
    const std::size_t space = line.find(' ');
    // Splits at the first space only, as the target may contain more: "3 /tmp/a b" gives fds[3] =
    // "/tmp/a b".
    r.fds[static_cast<int>(toInt(line.substr(0, space)))] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  r.startNs = toInt(readOrEmpty(dir + "/start"));
  // Stays unset for a run that is still going or was killed before finish.
  if (fs::exists(dir + "/end")) r.endNs = toInt(readOrEmpty(dir + "/end"));
  r.signals = SignalsOf(n);
  return r;
}

std::vector<std::string> Sandbox::SignalsOf(int n) const { return Split(readOrEmpty(runDir(n) + "/signals"), '\n'); }

// Wait for the run first: its script makes the directory this file goes into, and then polls for
// it every 0.05 seconds.
void Sandbox::AskToLeave(int n) const { writeFile(RunFile(n, "leave"), "", 0644); }

std::string Sandbox::RunFile(int n, const std::string& name) const { return runDir(n) + "/" + name; }

int CountLogLines(const std::vector<std::string>& lines, const std::string& level, const std::string& message) {
  int count = 0;
  for (const std::string& line : lines) {
    // A line that is not a log line gives no value, which equals no message, not even an empty
    // one.
    if (messageAt(line, level) == message) ++count;
  }
  return count;
}

bool HasLogLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    const std::size_t at = line.find("|startup|");
    // 9 is the length of "|startup|", so the comparison begins at the message, whatever the level.
    if (at != std::string::npos && line.compare(at + 9, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace startup::e2e
