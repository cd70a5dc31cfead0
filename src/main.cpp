// Entry point of the supervisor. The build-time settings come from the CMake
// cache variables MAIN_EXE, RESTART_CODES, SYSLOG and SYSLOG_SOCKET, the
// version from the project's.
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/base/fd.hpp"
#include "startup/log/exit.hpp"
#include "startup/supervisor/start.hpp"
#include "startup/supervisor/syslog.hpp"

#ifndef MAIN_EXE
#error "MAIN_EXE must be defined at build time"
#endif
#ifndef RESTART_CODES
#error "RESTART_CODES must be defined at build time"
#endif
#if !defined(SYSLOG) || !defined(SYSLOG_SOCKET)
#error "SYSLOG and SYSLOG_SOCKET must be defined at build time"
#endif
#ifndef STARTUP_VERSION
#error "STARTUP_VERSION must be defined at build time"
#endif

namespace {

#if SYSLOG
// The syslog socket. Only a build for the tests (STARTUP_SYSLOG_SOCKET_ENV)
// takes another path from its environment; a shipped supervisor reads none.
std::string syslogSocket() {
#ifdef STARTUP_SYSLOG_SOCKET_ENV
  if (const char* path = std::getenv(STARTUP_SYSLOG_SOCKET_ENV)) return path;
#endif
  return SYSLOG_SOCKET;
}

void addSyslog(startup::log::Logger& logger, std::chrono::milliseconds patience) {
  startup::AddSyslog(logger, syslogSocket(), patience);
}

// The supervisor also sends its log file's lines to the syslog daemon.
constexpr startup::AddMoreTargets kMoreTargets = addSyslog;
#else
// Console and log file only: the syslog target is not even linked.
constexpr startup::AddMoreTargets kMoreTargets = nullptr;
#endif

// The version the binary was built as, for an operator on a device to read
// with `strings startup | grep '^startup '`. Nothing reads it at run time:
// used and retained, so that neither the compiler nor the linker's garbage
// collection drops it.
[[gnu::used, gnu::retain]] constexpr char kVersion[] = "startup " STARTUP_VERSION;

}  // namespace

// The process ends here, through log::Exit, which lets every line already
// logged reach its targets first. Only a forwarded signal (on the
// forwarding task) and a Fatal line end it elsewhere.
int main(int argc, char** argv) {
  // Before anything else: a descriptor the supervisor opens must never take
  // the number of a closed standard stream. A failure leaves nothing to
  // report it to.
  startup::base::OpenStandardStreams();
  // One malloc arena for the supervisor's three threads: each further one
  // costs resident pages, and the forwarding task would make its own right
  // after it has forwarded a signal, while the child takes it.
  mallopt(M_ARENA_MAX, 1);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  startup::log::Exit(startup::Start(MAIN_EXE, RESTART_CODES, args, kMoreTargets));
}
