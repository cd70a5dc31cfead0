// The process table: a running process looked up by its id in the Linux proc
// file system, with its command name, state, parent, process group and
// session as the kernel reports them in /proc/<pid>/stat.
//
// Nothing here keeps state between calls: every lookup reads the proc file
// system afresh into a new record that belongs to the caller. Errors are
// returned, never logged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "startup/base/error.hpp"

namespace startup::ps {

// A process as the process table reports it.
class Process {
 public:
  virtual ~Process() = default;
  // The command name: the kernel's short name of the program, at most 15
  // bytes, not a path.
  virtual std::string Executable() const = 0;
  // The parent's process id.
  virtual int PPid() const = 0;
  // The process id.
  virtual int Pid() const = 0;
};

// The only kind of Process: a plain record read from /proc/<pid>/stat. Its
// fields are public on purpose; it carries no invariant beyond "pid is set
// when the record is made", and nothing in this module changes pid after
// that. All other fields start at zero or empty and are filled by Refresh.
class UnixProcess final : public Process {
 public:
  explicit UnixProcess(int id) : pid(id) {}

  std::string Executable() const override;
  int PPid() const override;
  int Pid() const override;

  // Reads /proc/<pid>/stat and fills the record from it. When the file
  // cannot be read the record is left as it was; when its text cannot be
  // scanned the fields read before the failure keep their new values.
  base::Error Refresh();

  int pid;             // process id
  int ppid = 0;        // parent process id
  char state = 0;      // state letter: R running, S sleeping, Z zombie, ...
  int pgrp = 0;        // process group id
  int sid = 0;         // session id
  std::string binary;  // command name, as between the parentheses of the stat line
};

// Looks the process with id pid up. Gives:
// - no process and no error when /proc/<pid> does not exist;
// - no process and the error when /proc/<pid> cannot be examined otherwise;
// - the record and no error when its stat file was read and scanned;
// - the record, filled as far as reading got, and the error otherwise.
// Callers test the error first and the process second.
base::Result<std::unique_ptr<Process>> FindProcess(int pid);

// The lookup behind FindProcess, with the same results.
base::Result<std::unique_ptr<Process>> findProcess(int pid);

// A record for pid together with the error of its first Refresh.
base::Result<std::unique_ptr<UnixProcess>> newUnixProcess(int pid);

// Fills p from the text of a stat file, leaving p.pid alone:
//   <pid> (<command name>) <state> <ppid> <pgrp> <sid> ...
// The command name runs from the first "(" to the first ")" after it (a name
// holding ")" is cut there). One character after the ")" is skipped; then
// the state letter is taken as it stands and three decimal integers
// (optional sign, then digits, within the range of int) are read, separated
// by any run of blanks, none included. Nothing after the third integer is
// read. Gives no error when all of it was read; otherwise the fields read
// before the failure keep their new values and the error says what was
// missing. Never reads outside text.
base::Error parseStat(std::string_view text, UnixProcess& p);

}  // namespace startup::ps
