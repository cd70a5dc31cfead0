// The build this end-to-end suite tests: the supervisor binary, its two
// build-time settings, whether its call stacks carry file and line, and the
// emulator that runs it where the build is for another processor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#ifndef STARTUP_BINARY
#error "STARTUP_BINARY must name the supervisor binary under test"
#endif
#ifndef STARTUP_MAIN_EXE
#error "STARTUP_MAIN_EXE must be the supervisor's MAIN_EXE"
#endif
#ifndef STARTUP_RESTART_CODES
#error "STARTUP_RESTART_CODES must be the supervisor's RESTART_CODES"
#endif
#ifndef STARTUP_CALL_STACK_LINES
#error "STARTUP_CALL_STACK_LINES must say whether the supervisor's call stacks carry file and line"
#endif
#ifndef STARTUP_EMULATOR
#define STARTUP_EMULATOR ""
#endif

#if defined(__SANITIZE_ADDRESS__)
#define STARTUP_E2E_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STARTUP_E2E_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define STARTUP_E2E_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STARTUP_E2E_THREAD_SANITIZER 1
#endif
#endif

namespace startup::e2e {

inline constexpr std::string_view kStartupBinary = STARTUP_BINARY;
// The supervisor built with SYSLOG ON, its socket taken from
// STARTUP_TEST_SYSLOG_SOCKET.
inline constexpr std::string_view kSyslogStartupBinary = STARTUP_SYSLOG_BINARY;
inline constexpr std::string_view kMainExe = STARTUP_MAIN_EXE;
inline constexpr std::string_view kRestartCodes = STARTUP_RESTART_CODES;
// Whether a call stack's frames are "<source file>:<line>" (libbacktrace)
// or function names followed by kNoFileAndLine.
inline constexpr bool kCallStackLines = STARTUP_CALL_STACK_LINES;
inline constexpr std::string_view kNoFileAndLine = "(file and line are not available in this build)";
// The emulator command (words separated by spaces), empty on the host.
inline constexpr std::string_view kEmulator = STARTUP_EMULATOR;

// Whether the build runs under AddressSanitizer or ThreadSanitizer. The
// supervisor is built with the same flags as this test, so it does too,
// and the sanitizer's runtime then has threads and memory of its own.
#ifdef STARTUP_E2E_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#ifdef STARTUP_E2E_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Whether the supervisor (and this test) run under user-mode emulation.
bool UnderEmulator();

// The argument list that runs the supervisor at path with args, through the
// emulator when there is one. The supervisor sees path as its argv[0].
std::vector<std::string> SupervisorCommand(const std::string& path, const std::vector<std::string>& args);

// The exit statuses on which the supervisor restarts its child, as this
// build's RESTART_CODES must give them (written out by hand in settings.cpp
// for each build the project knows).
std::vector<int> RestartCodes();
bool IsRestartCode(int status);
// The first restart code that an exit status can carry (1 to 255): the one
// the fake main program exits with to ask for a restart. Every build the
// tests know has one (the test aborts otherwise).
int RestartCode();

// The pid file's name this build's MAIN_EXE must give (written out by hand
// like the restart codes).
std::string PidFileName();

}  // namespace startup::e2e
